// Naming why a connection failed, or what the handshake found, from what the library reports
// and what it logged while connecting: the library's message says "Failed to autobaud" both when
// nothing came back and when bytes came back that made no sense, and it says nothing of a
// bootloader that was already synchronised.
#pragma once

#include <cstdint>
#include <string>

#include "KorrinARMCortex.h"

namespace korrin_cli {

// The library's diagnostic log of one connection attempt. Without --log the tool logs into a
// temporary file of its own for as long as the object lives; with --log it reads what the
// attempt added to the user's file.
class connect_log {
public:
    explicit connect_log(const std::string& user_log);
    ~connect_log();
    connect_log(const connect_log&) = delete;
    connect_log& operator=(const connect_log&) = delete;

    // The log text written since the object was made (or since the last call).
    std::string take();

private:
    std::string path_;
    bool own_ = false;
    uintmax_t offset_ = 0;
};

// The bytes the target sent while the attempt logged, as the log writes them (bytes outside
// 0x20 to 0x7E as a backslash and two hex digits), up to the end of the handshake.
std::string handshake_bytes(const std::string& log);

// A synchronisation that failed although the answers were the bootloader's, garbled: the
// handshake's bytes hold most of "Synchronized" in order. Noise on the line does that; a wrong
// rate or crystal makes bytes that hold little of it. (An exchange lost later in the handshake
// fails with "(transmit/receive)", which the session connects again for in any case.)
bool garbled_handshake(const kr_status_record& record, const std::string& log);

// How a successful handshake went, for the "handshake" field of --json.
enum class handshake_kind { synchronized, already_synchronized, external_loader };
handshake_kind handshake_of(const kr_status_record& connected, const std::string& log);
const char* handshake_name(handshake_kind kind);

// The autobaud failures: no answer to "?" (step 1) or a wrong answer (step 2).
bool autobaud_failed(const kr_status_record& record);
// The port could not be opened at all.
bool open_failed(const kr_status_record& record);

struct connect_cause {
    std::string cause;  // the "cause" field of --json
    std::string advice; // what was seen and the next step, after the library's message
};

// Nothing or garbage came back, by the bytes of the handshake.
connect_cause autobaud_cause(const std::string& bytes, int baud, int hwconfig);

} // namespace korrin_cli
