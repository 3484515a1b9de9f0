#include "platform/os_info.h"

#include <cstdio>
#include <sys/utsname.h>

namespace korrin {

namespace {

void copy_text(char (&to)[128], const char* from) {
    std::snprintf(to, sizeof to, "%s", from);
}

} // namespace

// The kernel stands in for the Windows version: sysname as the name, the release "6.1.0-18-amd64"
// as major 6, minor 1, build 0, and the kernel's version string as the detail.
void query_os_version(os_version& version) {
    version = os_version{};
    utsname system{};
    if (uname(&system) != 0)
        return;
    copy_text(version.name, system.sysname);
    copy_text(version.detail, system.version);
    int numbers[3] = {0, 0, 0};
    const char* cursor = system.release;
    for (int& number : numbers) {
        if (*cursor < '0' || *cursor > '9')
            break;
        while (*cursor >= '0' && *cursor <= '9' && number < 100000)
            number = number * 10 + (*cursor++ - '0');
        if (*cursor != '.')
            break;
        ++cursor;
    }
    version.major = numbers[0];
    version.minor = numbers[1];
    version.build = numbers[2];
}

} // namespace korrin
