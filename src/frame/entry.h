// What happens when the library is loaded into a process and when it leaves it.
#pragma once

namespace korrin {

// Zero status and the session, set the defaults, select the serial port.
void library_attach();

// Release the selected transport. An open port stays open.
void library_detach();

} // namespace korrin
