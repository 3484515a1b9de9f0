// Whole command procedures, from the exported operation down to the transport, against a target
// that answers with the input's bytes: identification, blank check, CRC, reading (UUencoded or
// binary), erase (unlock, prepare, erase), security, EEPROM, FAIM, bank activation, reset,
// verify, raw terminal, and the memory transfer routines themselves.
// Input: operation, device index, bank, flags (bit 0 echo, bit 1 binary link, bit 2 half duplex,
// bit 3 serial-port transport, bit 4 log on, bit 5 USB probe transport, bit 6 the answers are
// whole probe reports), line-feed flags, write limit (0 none, n: n - 1 writes succeed), progress
// call that cancels (0 none), two 32-bit arguments a and b, a 16-bit length and that many bytes
// (the HEX file "image.hex" and the data written), then the answers.
// Properties: every status is one of the error table's (or a success), the RAM image is given
// back, and buffers are written only within their size (each is allocated to its exact size).
#include <array>
#include <vector>

#include "KorrinARMCortex.h"
#include "frame/session.h"
#include "fuzz_harness.h"
#include "fuzz_transport.h"
#include "isp/memory_transfer.h"

using namespace korrin_fuzz;

namespace {

constexpr uint32_t max_length = 4096;

struct arguments {
    uint32_t a;
    uint32_t b;
    std::span<const uint8_t> file;
};

// 128 sector flags (or 2048 page flags): the first 64 are the bits of a and b, the rest 0.
template <size_t n> std::array<int, n> flags_from(const arguments& args) {
    std::array<int, n> flags{};
    const uint64_t bits = (uint64_t{args.b} << 32) | args.a;
    for (size_t i = 0; i < 64; ++i)
        flags[i] = (bits >> i) & 1;
    return flags;
}

kr_status_record* run(uint8_t operation, const arguments& args, int interface_type) {
    const uint32_t length = args.b % max_length + 1;
    const int size = static_cast<int>(args.b % (max_length + 1));
    switch (operation % 25) {
    case 0:
        return kr_read_signature();
    case 1:
        return kr_bootloader_version();
    case 2:
        return kr_serial_number();
    case 3:
        return kr_blank_check(args.a, args.b);
    case 4:
        return kr_read_crc(args.a);
    case 5: {
        std::vector<uint8_t> buffer(length);
        return kr_read_data_to_buffer(args.a, args.a + length - 1, buffer.data(), fuzz_progress, 0);
    }
    case 6:
        return kr_read_data(args.a, args.a + length - 1, "out.hex", fuzz_progress, 0);
    case 7: {
        auto blocks = flags_from<128>(args);
        return kr_erase(-3, blocks.data(), 0, fuzz_progress, 0, nullptr);
    }
    case 8: {
        auto blocks = flags_from<128>(args);
        return kr_erase(0, blocks.data(), 0, fuzz_progress, 0, nullptr);
    }
    case 9: {
        auto blocks = flags_from<128>(args);
        return kr_erase(-2, blocks.data(), 0, fuzz_progress, 0, "image.hex");
    }
    case 10: {
        const auto pages = flags_from<2048>(args);
        return kr_erase_pages(pages.data(), 0, fuzz_progress, 0);
    }
    case 11:
        return kr_read_security_bits();
    case 12: {
        const int word = static_cast<int>(args.a);
        return kr_program_security_bits(&word);
    }
    case 13: {
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        return kr_read_eeprom_to_buffer(buffer.data(), args.a, static_cast<unsigned>(size));
    }
    case 14: {
        const std::vector<uint8_t> buffer(args.file.begin(), args.file.end());
        return kr_program_eeprom_from_buffer(buffer.data(), args.a,
                                             static_cast<unsigned>(buffer.size()));
    }
    case 15: {
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        return kr_read_faim_to_buffer(buffer.data(), static_cast<unsigned>(size));
    }
    case 16: {
        const std::vector<uint8_t> buffer(args.file.begin(), args.file.end());
        return kr_program_faim_from_buffer(buffer.data(), static_cast<unsigned>(buffer.size()));
    }
    case 17:
        return kr_activate_flash_bank(static_cast<int>(args.a % 4) - 1);
    case 18:
        return kr_reset(static_cast<int>(args.a & 1), args.b, args.a & 0x00FF0003u);
    case 19:
        return kr_reset2(static_cast<int>(args.a & 1), args.b, args.a & 0x00FF0003u,
                         args.b ^ args.a);
    case 20:
        return kr_verify("image.hex", static_cast<int>(args.a & 1), fuzz_progress, 0);
    case 21:
        return kr_disconnect();
    case 22: {
        kr_status_record* connected =
            kr_raw_connect("fuzz", 115200, static_cast<int>(args.a % 6), interface_type, "");
        check_status(connected);
        if (connected->status != 1)
            return connected;
        check_status(kr_raw_transmit(args.file.data(), static_cast<int>(args.file.size())));
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        uint32_t received = 0;
        check_status(kr_raw_receive(buffer.data(), size, &received));
        if (received > static_cast<uint32_t>(size))
            fuzz_fail("kr_raw_receive reported more bytes than its buffer holds");
        return kr_raw_disconnect();
    }
    case 23: {
        std::vector<uint8_t> buffer(length);
        korrin::read_memory(korrin::library_session(), args.a, args.a + length - 1, buffer.data());
        return nullptr;
    }
    default: {
        const std::vector<uint8_t> buffer(args.file.begin(), args.file.end());
        korrin::write_memory(korrin::library_session(), args.a, buffer.data(),
                             static_cast<uint32_t>(buffer.size()), static_cast<int>(args.b & 1));
        return nullptr;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_sandbox();
    fuzz_input in(data, size);
    const uint8_t operation = in.u8();
    const unsigned device = in.u8();
    const unsigned bank = in.u8();
    const uint8_t flags = in.u8();
    const uint8_t linefeed_flags = in.u8();
    const uint8_t write_limit = in.u8();
    const uint8_t cancel_at = in.u8();
    arguments args{};
    args.a = in.u32();
    args.b = in.u32();
    const size_t file_length = in.u8() | in.u8() << 8;
    args.file = in.take(file_length);

    fresh_library((flags & 16) != 0);
    select_device_by_index(device, bank);
    const korrin::linefeed_choice linefeeds = korrin::linefeeds_from_flags(linefeed_flags);
    korrin::library_session().lines.auto_linefeed = linefeeds.auto_linefeed;
    korrin::library_session().lines.tx_linefeed = linefeeds.tx_linefeed;
    korrin::library_session().lines.rx_linefeed = linefeeds.rx_linefeed;
    korrin::library_session().lines.half_duplex = (flags & 4) != 0;
    write_sandbox_file("image.hex", args.file);
    arm_progress(cancel_at);
    open_fuzz_link({.serial = (flags & 8) != 0,
                    .probe = (flags & 32) != 0,
                    .raw_reports = (flags & 64) != 0,
                    .echo = (flags & 1) != 0,
                    .binary_link = (flags & 2) != 0,
                    .write_limit = write_limit == 0 ? -1 : write_limit - 1},
                   in.rest());

    if (kr_status_record* record = run(operation, args, (flags & 32) != 0 ? 7 : 0))
        check_status(record);
    if (korrin::library_session().ram.allocated != 0)
        fuzz_fail("an operation kept the RAM image");
    return 0;
}
