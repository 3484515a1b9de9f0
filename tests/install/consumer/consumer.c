/* Prints the library's status, its version text and the file the library was loaded from, so
 * the test can tell the installed copy from the one in the build tree. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

#include <KorrinARMCortex.h>

int main(void) {
    const kr_status_record* record = kr_version();
    Dl_info where;
    if (!dladdr(record, &where) || !where.dli_fname) {
        fputs("consumer: no library holds the status record\n", stderr);
        return 1;
    }
    printf("%d\n%.400s\n%s\n", (int)record->status, record->message, where.dli_fname);
    return 0;
}
