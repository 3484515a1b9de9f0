// kr_connect with the input's connect_params record, then the handshake against answers from the
// input over the transport the record names: the serial port (the fuzz build's stand-in port,
// which any name opens without reaching a device) or the USB probe (interfaces 7 and 8, through
// the fuzz build's stand-in driver); kr_disconnect after a success.
// Input: the 1155-byte record as the host passes it (missing bytes are 0), a size selector
// (0: 1155; 1: 1154; 2: 1156; other: 1155), flags (bit 0 echo, bit 1 log on, bit 2 the answers
// are whole probe reports), then the answers.
// Properties: every status is one of the error table's; after a failure that closes the port it
// is closed.
#include <cstring>
#include <vector>

#include "KorrinARMCortex.h"
#include "frame/session.h"
#include "fuzz_harness.h"
#include "fuzz_peer.h"
#include "transport/transport.h"

using namespace korrin_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const auto record_bytes = in.take(sizeof(kr_connect_params));
    const uint8_t size_choice = in.u8();
    const uint8_t flags = in.u8();

    // The host's record, in a buffer of its own size so that a read past it is seen.
    const int sizes[] = {1155, 1154, 1156};
    const int params_size = sizes[size_choice < 3 ? size_choice : 0];
    std::vector<uint8_t> buffer(static_cast<size_t>(params_size), 0);
    std::memcpy(buffer.data(), record_bytes.data(), std::min(record_bytes.size(), buffer.size()));

    fresh_library((flags & 2) != 0);
    peer().load(in.rest(), (flags & 1) != 0);
    peer().raw_probe_reports = (flags & 4) != 0;
    const kr_status_record* connected =
        kr_connect(reinterpret_cast<const kr_connect_params*>(buffer.data()), params_size);
    check_status(connected);
    // The failures whose details say the port was closed again.
    const char* closing_details[] = {"(configuration)", "Failed to autobaud - step 1.",
                                     "(transmit/receive)", "(failed to autobaud - step 2)"};
    if (connected->status == 1) {
        check_status(kr_disconnect());
        return 0;
    }
    for (const char* detail : closing_details)
        if (std::strstr(connected->message, detail) != nullptr &&
            korrin::library_session().link.is_open())
            fuzz_fail("kr_connect failed and left the port open");
    return 0;
}
