// kr_start_bootloader: the command text with its escapes, sent to a running application that
// answers with the input's bytes, over the serial-port transport (the stand-in port of the fuzz
// build) or the USB probe (its stand-in driver). Input: flags (bit 0 echo, bit 1 per character,
// bit 2 break only, bit 3 log on, bit 4 USB probe, bit 5 the answers are whole probe reports), the
// baud rate (32 bits), then the command text up to the first "|" (NUL ends it earlier, as it
// would for the host), then the answers.
// Properties: every status is one of the error table's; the port is closed afterwards whatever
// happened.
#include <algorithm>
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
    const uint8_t flags = in.u8();
    const int baud_rate = static_cast<int>(in.u32());
    const auto rest = in.rest();
    const auto bar = std::find(rest.begin(), rest.end(), '|');
    // The text in a buffer of its exact size, NUL included.
    std::vector<char> text(rest.begin(), bar);
    text.push_back('\0');
    const auto answers = bar == rest.end() ? rest.last(0) : rest.subspan(bar - rest.begin() + 1);

    fresh_library((flags & 8) != 0);
    peer().load(answers, (flags & 1) != 0);
    peer().raw_probe_reports = (flags & 32) != 0;
    check_status(kr_start_bootloader("fuzz", baud_rate, text.data(), (flags & 2) != 0 ? 1 : 0,
                                     (flags & 4) != 0 ? 1 : 0, (flags & 16) != 0 ? 7 : 0, ""));
    if (korrin::library_session().link.is_open())
        fuzz_fail("kr_start_bootloader left the port open");
    return 0;
}
