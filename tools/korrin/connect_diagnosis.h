// Naming why a connection failed, or what the handshake found, from the library's connect
// report: the library's message says "Failed to autobaud" both when nothing came back and when
// bytes came back that made no sense, and it says nothing of a bootloader that was already
// synchronised; the report says both, and holds the bytes that came back.
#pragma once

#include <string>

#include "KorrinReport.h"

namespace korrin_cli {

// The bytes the target sent during the attempt, as the diagnostic log writes them (bytes
// outside 0x20 to 0x7E as a backslash and two hex digits).
std::string handshake_bytes(const kr_connect_report& report);

// A synchronisation that failed although the answers were the bootloader's, garbled: the
// handshake's bytes hold most of "Synchronized" in order. Noise on the line does that; a wrong
// rate or crystal makes bytes that hold little of it. (An exchange lost later in the handshake
// fails with "(transmit/receive)", which the session connects again for in any case.)
bool garbled_handshake(const kr_connect_report& report);

// How a successful handshake went, for the "handshake" field of --json.
const char* handshake_name(const kr_connect_report& report);

// The autobaud failures: no usable answer to "?" (step 1) or a wrong answer (step 2).
bool autobaud_failed(const kr_connect_report& report);
// The port could not be opened at all.
bool open_failed(const kr_connect_report& report);

struct connect_cause {
    std::string cause;  // the "cause" field of --json
    std::string advice; // what was seen and the next step, after the library's message
};

// Nothing or garbage came back, by the bytes of the handshake.
connect_cause autobaud_cause(const std::string& bytes, int baud, int hwconfig);

} // namespace korrin_cli
