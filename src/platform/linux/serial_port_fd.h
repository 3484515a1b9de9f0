// What the Linux serial-port files share: a handle is a file descriptor.
#pragma once

#include <cstdint>

namespace korrin {

// The descriptor behind a handle; -1 (so that every call on it fails with EBADF) for a handle
// that cannot be one.
int serial_fd(intptr_t port);

} // namespace korrin
