#include "platform/os_info.h"

#include <windows.h>

#include <cstdio>

namespace korrin {

// The figures the system reports to a program without a compatibility manifest; the name is
// left empty so that the log names the version from major and minor.
void query_os_version(os_version& version) {
    version = os_version{};
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)))
        return;
    version.major = static_cast<int>(info.dwMajorVersion);
    version.minor = static_cast<int>(info.dwMinorVersion);
    version.build = static_cast<int>(info.dwBuildNumber);
    std::snprintf(version.detail, sizeof version.detail, "%s", info.szCSDVersion);
}

} // namespace korrin
