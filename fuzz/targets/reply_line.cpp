// The command layer's readers: read_reply_line into a buffer of the size the input chooses, and
// the echo reader behind send_command and send_line, against answers from the input.
// Input: flags (bit 0 echo, bit 1 half duplex, bit 2 serial-port transport, bit 3 log on, bit 4
// USB probe transport, bit 5 the answers are whole probe reports), line-feed flags, device
// index, reply buffer size, a program of eight 2-bit steps (0 read a reply line, 1 send "J" with
// its echo, 2 send the input's text line with its echo, 3 send "J" without echo), the text
// line's length and bytes, then the answers.
// Properties: every step leaves the timeouts in force as it found them and no line feed awaited;
// a reply line holds no CR and fits its buffer.
#include <cstring>
#include <string>
#include <vector>

#include "frame/session.h"
#include "fuzz_harness.h"
#include "fuzz_transport.h"
#include "isp/command.h"
#include "transport/link.h"
#include "transport/transport.h"

using namespace korrin_fuzz;

namespace {

void check_state_after_step(int read_before, int write_before) {
    if (korrin::library_session().link.read_timeout_ms != read_before ||
        korrin::library_session().link.write_timeout_ms != write_before)
        fuzz_fail("a step left other timeouts in force");
    if (korrin::library_session().lines.cr_pending != 0)
        fuzz_fail("a step left a line feed awaited");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const uint8_t flags = in.u8();
    const uint8_t linefeed_flags = in.u8();
    const unsigned device = in.u8();
    const size_t line_size = in.u8() + 1u;
    const uint16_t program = static_cast<uint16_t>(in.u8() | in.u8() << 8);
    const auto text_bytes = in.take(in.u8());
    const std::string text(text_bytes.begin(), text_bytes.end());

    fresh_library((flags & 8) != 0);
    select_device_by_index(device, 0);
    const korrin::linefeed_choice linefeeds = korrin::linefeeds_from_flags(linefeed_flags);
    korrin::library_session().lines.auto_linefeed = linefeeds.auto_linefeed;
    korrin::library_session().lines.tx_linefeed = linefeeds.tx_linefeed;
    korrin::library_session().lines.rx_linefeed = linefeeds.rx_linefeed;
    korrin::library_session().lines.half_duplex = (flags & 2) != 0;
    open_fuzz_link({.serial = (flags & 4) != 0,
                    .probe = (flags & 16) != 0,
                    .raw_reports = (flags & 32) != 0,
                    .echo = (flags & 1) != 0},
                   in.rest());
    korrin::library_session().link.set_timeouts(4000, 3000);

    for (int step = 0; step < 8; ++step) {
        const int read_before = korrin::library_session().link.read_timeout_ms;
        const int write_before = korrin::library_session().link.write_timeout_ms;
        switch ((program >> (2 * step)) & 3) {
        case 0: {
            std::vector<char> line(line_size);
            if (korrin::read_reply_line(korrin::library_session(), line) == 1) {
                const size_t length = strnlen(line.data(), line.size());
                if (length == line.size() || std::memchr(line.data(), '\r', length) != nullptr)
                    fuzz_fail("a reply line kept its CR or missed its NUL");
                korrin::lookup_reply(line.data());
            }
            break;
        }
        case 1: {
            std::vector<char> echo(korrin::isp_line_size);
            korrin::send_command(korrin::library_session(), echo.data(), "J");
            break;
        }
        case 2: {
            std::vector<char> echo(korrin::isp_line_size);
            korrin::send_line(korrin::library_session(), echo.data(), text.c_str());
            break;
        }
        default:
            korrin::send_command(korrin::library_session(), nullptr, "J");
            break;
        }
        check_state_after_step(read_before, write_before);
    }
    return 0;
}
