// The library's state between exported calls, in one record with one owner. The C interface
// implies a single connection per process: the entry layer keeps that one session, and below
// each exported function code takes it, or the part of it it needs, as an argument.
#pragma once

#include <array>
#include <cstdint>

#include "devices/catalogue.h"
#include "fast/fast_state.h"
#include "files/hex_reader.h"
#include "files/ram_image.h"
#include "isp/line_rules.h"
#include "isp/transfer_recovery.h"
#include "log/log.h"
#include "transport/link.h"

namespace korrin {

// The first word a blank check found programmed, as the bootloader's reply gave it: its address
// and its contents (the exported result keeps only the address's low 24 bits).
struct blank_check_word {
    bool found = false;
    uint32_t address = 0;
    uint32_t contents = 0;
};

struct session {
    transport_link link;         // the connection: backend, handles, time-outs, stores, wiring
    target_choice target;        // the part and bank selected
    line_rules lines;            // settled at connect
    autobaud_policy autobaud;    // set by the host before connecting
    ram_image_store ram;         // the host's image of the part's RAM
    double osc_mhz = 0.0;        // the crystal the host named at connect
    int32_t refused_go_code = 0; // the bootloader's code for the last "G" it refused
    // Why a programming source was refused, until the status record has taken the text.
    std::array<char, hex_detail_size> refused_source_detail{};
    fast::fast_state fast; // the RAM loader's path: asked for or not, and how the last call went
    transfer_recovery recovery;  // binary transfers on a noisy line: asked for or not
    blank_check_word blank_word; // from the last blank check's reply
    bool large_copies = false;   // flash programming in the largest copies (KorrinSpeed.h)
};

// The session of the library's one connection.
session& library_session();

} // namespace korrin
