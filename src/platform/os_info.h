// The operating system the library runs on, for the configuration dump of the diagnostic log.
#pragma once

namespace korrin {

struct os_version {
    char name[128]; // empty: the log names the version from major and minor
    int major;
    int minor;
    int build;
    char detail[128]; // service level or build description, may be empty
};

// Fills version; on failure everything is 0 or empty.
void query_os_version(os_version& version);

} // namespace korrin
