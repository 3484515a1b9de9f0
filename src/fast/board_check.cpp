// The board check's steps (include/KorrinBoardCheck.h): each thing the fast path relies on, run
// once on its own so that a report can say which one a real board does not do.
#include "KorrinBoardCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "devices/catalogue.h"
#include "fast/fast_session.h"
#include "fast/loader_image.h"
#include "files/selected_images.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/execution.h"
#include "isp/memory_transfer.h"
#include "isp/sector_commands.h"
#include "operations/protection.h"
#include "transport/transport.h"

namespace korrin::fast {

namespace {

constexpr int step_failed = 0;
constexpr int step_skipped = 2;
constexpr uint32_t crc_work_ms = 200;
constexpr uint32_t write_work_ms = 100;
constexpr uint32_t erase_work_ms = 1000; // IAP's sector erase takes up to ~100 ms per 4 KB

// The loader a check started, between the exported calls; the library's one session owns the
// line it runs on.
loader_session* running = nullptr;

kr_status_record* outcome(int value, const char* seen) {
    status.status = value;
    set_message(seen);
    return &status;
}

kr_status_record* passed(const char* seen) {
    report_success();
    set_message(seen);
    return &status;
}

// Why a step cannot run on this connection, or null when it can.
kr_status_record* refuse_link(session& s) {
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    if (probe_selected(s.link) || s.link.binary_link() != 0)
        return report_error(error_unsupported, nullptr);
    return nullptr;
}

// What the mapping register's value shows at address 0, as kr_board_check_loader_start gives
// it: 0 the boot ROM, 1 the user's RAM, 2 the user's flash, 3 no register (the flash is there).
// MEMMAP (LPC17xx, UM10360) has one bit, 1 the user's flash; SYSMEMREMAP (UM10398, UM10800)
// two: 0 the boot loader, 1 the user's RAM, 2 or 3 the user's flash.
uint32_t shown_at_0(const device_record& device, uint32_t value) {
    if (value == LOADER_NO_MAP)
        return 3;
    if (device.map_register.user_flash_value == 1)
        return (value & 1) != 0 ? 2 : 0;
    const uint32_t map = value & 3;
    return map == 0 ? 0 : map == 1 ? 1 : 2;
}

const char* shown_name(uint32_t shown) {
    constexpr const char* names[] = {"the boot ROM", "the user's RAM", "the user's flash",
                                     "the user's flash (no mapping register)"};
    return names[shown & 3];
}

void end_running() {
    delete running;
    running = nullptr;
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out(values.size() * 4);
    size_t at = 0;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i)
            out[at++] = static_cast<uint8_t>(v >> (8 * i));
    }
    return out;
}

// One request to the running loader; false when it is not heard (the loader is then given up
// and the bootloader brought back).
bool ask(uint8_t command, const std::vector<uint8_t>& payload, uint32_t work_ms, frame& reply) {
    if (exchange(running->link(), command, payload, work_ms, reply) == exchange_result::done)
        return true;
    running->fail(result_comm_failed, "(fast path: the loader stopped answering)");
    end_running();
    return false;
}

// Reads count bytes at address through the loader.
bool read_back(uint32_t address, uint32_t count, uint8_t* out) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(running->block_size(), count - done);
        frame reply;
        if (!ask(LOADER_CMD_READ, words({address + done, n}), 0, reply))
            return false;
        if (reply_status(reply) != LOADER_OK || reply.payload.size() != 4 + size_t{n})
            return false;
        std::memcpy(out + done, reply.payload.data() + 4, n);
        done += n;
    }
    return true;
}

bool loader_crc(uint32_t address, uint32_t count, uint32_t& crc) {
    frame reply;
    if (!ask(LOADER_CMD_CRC, words({address, count}), crc_work_ms, reply))
        return false;
    crc = reply_word(reply, 0);
    return reply_status(reply) == LOADER_OK;
}

// Erases sector number and writes bytes into it from address, block by block; the blank
// blocks stay as the erase left them. false when the loader refused or fell silent.
// Spans are made from a vector's pointer and size: one made from the vector itself goes through
// the standard library's range access objects, which a build without optimisation exports.
uint32_t crc_of(const std::vector<uint8_t>& bytes) {
    return crc32(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

bool rewrite_sector(uint32_t number, uint32_t address, const std::vector<uint8_t>& whole) {
    const std::span<const uint8_t> bytes(whole.data(), whole.size());
    frame reply;
    if (!ask(LOADER_CMD_ERASE, words({number, number}), erase_work_ms, reply) ||
        reply_status(reply) != LOADER_OK)
        return false;
    const uint32_t block = running->block_size();
    for (uint32_t at = 0; at < bytes.size(); at += block) {
        const auto data = bytes.subspan(at, std::min<size_t>(block, bytes.size() - at));
        if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; }))
            continue;
        std::vector<uint8_t> payload = words({address + at});
        payload.resize(4 + data.size());
        std::memcpy(payload.data() + 4, data.data(), data.size());
        if (!running || !ask(LOADER_CMD_WRITE, payload, write_work_ms, reply) ||
            reply_status(reply) != LOADER_OK)
            return false;
    }
    return true;
}

} // namespace

} // namespace korrin::fast

using namespace korrin;
using namespace korrin::fast;

extern "C" kr_status_record* kr_board_check_go(void) {
    session& s = library_session();
    if (kr_status_record* refused = refuse_link(s))
        return refused;
    if (running != nullptr)
        return report_error(error_invalid_value, nullptr);
    const int crp = read_crp_level(s, nullptr);
    if (crp > 0)
        return outcome(step_skipped, "code read protection forbids G");
    const ram_plan plan = plan_ram(s.target);
    if (!plan.ok)
        return outcome(step_skipped, "the part's RAM above the bootloader's area is not known");
    // BX LR, then a NOP to fill the word "W" takes.
    const uint8_t routine[4] = {0x70, 0x47, 0xC0, 0x46};
    char seen[160];
    if (write_memory(s, plan.loader, routine, sizeof routine, 0) != 1) {
        std::snprintf(seen, sizeof seen, "W of 4 bytes at 0x%08lX was not taken",
                      static_cast<unsigned long>(plan.loader));
        return outcome(step_failed, seen);
    }
    if (run_at(s, plan.loader, 1) != 1) {
        const int refusal = last_go_refusal(s);
        std::snprintf(seen, sizeof seen, "G 0x%08lX T refused (%s)",
                      static_cast<unsigned long>(plan.loader),
                      refusal != 0 ? go_return_code_name(refusal) : "no answer");
        return outcome(step_failed, seen);
    }
    bool resynchronised = false;
    if (!bootloader_back(s, &resynchronised)) {
        std::snprintf(seen, sizeof seen,
                      "G 0x%08lX T answered 0; after the routine returned nothing answered, "
                      "neither commands nor \"?\"",
                      static_cast<unsigned long>(plan.loader));
        return outcome(step_failed, seen);
    }
    std::snprintf(seen, sizeof seen, "G 0x%08lX T answered 0; %s",
                  static_cast<unsigned long>(plan.loader),
                  resynchronised ? "the bootloader answered again after a new \"?\""
                                 : "the command handler answered at once after the return");
    return passed(seen);
}
KR_EXPORT_ALIAS(kr_board_check_go)

extern "C" kr_status_record* kr_board_check_loader_start(void) {
    session& s = library_session();
    if (kr_status_record* refused = refuse_link(s))
        return refused;
    if (running != nullptr)
        return report_error(error_invalid_value, nullptr);
    // A check starts the loader even where an earlier one was lost on this line.
    s.fast.loader_lost = false;
    running = new loader_session(s);
    const loader_session::outcome started = running->start(false);
    if (started == loader_session::outcome::running) {
        const uint32_t map = running->rom_map();
        const uint32_t shown = shown_at_0(device_of(s.target), map);
        char seen[200];
        std::snprintf(seen, sizeof seen,
                      "the loader at 0x%08lX answered its handshake at %lu baud (version %d, "
                      "block %lu); the bootloader left %s at address 0",
                      static_cast<unsigned long>(running->plan().loader),
                      static_cast<unsigned long>(running->start_baud()), LOADER_VERSION,
                      static_cast<unsigned long>(running->block_size()), shown_name(shown));
        put_result_u32(0, LOADER_VERSION);
        put_result_u32(4, running->block_size());
        put_result_u32(8, map);
        put_result_u32(12, shown);
        return passed(seen);
    }
    end_running();
    if (started == loader_session::outcome::rom_path) {
        const char* why = s.fast.taken_text.data();
        const bool silent = std::strstr(why, "handshake") != nullptr;
        return outcome(silent ? step_failed : step_skipped, why);
    }
    return outcome(step_failed, s.fast.failure_detail.data());
}
KR_EXPORT_ALIAS(kr_board_check_loader_start)

extern "C" kr_status_record* kr_board_check_loader_rate(int baud_rate) {
    session& s = library_session();
    if (kr_status_record* refused = refuse_link(s))
        return refused;
    if (running == nullptr || baud_rate <= 0)
        return report_error(error_invalid_value, nullptr);
    uint32_t made = 0;
    const uint32_t rate = static_cast<uint32_t>(baud_rate);
    const auto check = running->check_rate(rate, made);
    put_result_u32(4, check == loader_session::rate_check::lost ? 0 : 1);
    char seen[160];
    const unsigned long r = rate;
    const unsigned long start = running->start_baud();
    switch (check) {
    case loader_session::rate_check::carried:
        std::snprintf(seen, sizeof seen,
                      "the loader made %lu baud for %lu; two pings answered there, and two "
                      "again back at %lu",
                      static_cast<unsigned long>(made), r, start);
        put_result_u32(0, made);
        return passed(seen);
    case loader_session::rate_check::refused:
        // Not a fault: the fast path takes the next lower rate.
        std::snprintf(seen, sizeof seen,
                      "the loader refused %lu baud: its divisors miss it by "
                      "more than 2 %%",
                      r);
        return outcome(step_skipped, seen);
    case loader_session::rate_check::did_not_carry:
        std::snprintf(seen, sizeof seen,
                      "the loader took %lu baud (%lu) but its pings there were not answered; "
                      "its trial ran out and it answered at %lu again",
                      r, static_cast<unsigned long>(made), start);
        put_result_u32(0, made);
        return outcome(step_failed, seen);
    case loader_session::rate_check::lost:
        break;
    }
    end_running();
    std::snprintf(seen, sizeof seen,
                  "after BAUD %lu the loader was heard neither at %lu nor at %lu; it was ended "
                  "and the bootloader %s",
                  r, r, start, unlock(s) == 1 ? "answers again" : "does not answer");
    return outcome(step_failed, seen);
}
KR_EXPORT_ALIAS(kr_board_check_loader_rate)

extern "C" kr_status_record* kr_board_check_loader_crc(uint32_t start, uint32_t count) {
    session& s = library_session();
    if (kr_status_record* refused = refuse_link(s))
        return refused;
    if (running == nullptr || count == 0)
        return report_error(error_invalid_value, nullptr);
    uint32_t crc = 0;
    char seen[120];
    if (!loader_crc(start, count, crc)) {
        std::snprintf(seen, sizeof seen, "the loader gave no CRC of 0x%08lX-0x%08lX",
                      static_cast<unsigned long>(start),
                      static_cast<unsigned long>(start + count - 1));
        return outcome(step_failed, seen);
    }
    std::snprintf(seen, sizeof seen, "the loader's CRC-32 of 0x%08lX-0x%08lX is 0x%08lX",
                  static_cast<unsigned long>(start), static_cast<unsigned long>(start + count - 1),
                  static_cast<unsigned long>(crc));
    put_result_u32(0, crc);
    return passed(seen);
}
KR_EXPORT_ALIAS(kr_board_check_loader_crc)

extern "C" kr_status_record* kr_board_check_loader_write_test(int sector) {
    session& s = library_session();
    if (kr_status_record* refused = refuse_link(s))
        return refused;
    if (running == nullptr || sector < 0 ||
        static_cast<uint32_t>(sector) >= count_sectors(s.target))
        return report_error(error_invalid_value, nullptr);
    const sector_row& row = s.target.layout[sector];
    const uint32_t address = selected_flash_window(s.target).first + row.start;
    const uint32_t size = row.end - row.start + 1;
    const unsigned long first = address;
    const unsigned long last = address + size - 1;
    char seen[200];
    std::vector<uint8_t> before(size);
    uint32_t crc_before = 0;
    if (!read_back(address, size, before.data()) || !running ||
        !loader_crc(address, size, crc_before) || crc_before != crc_of(before)) {
        std::snprintf(seen, sizeof seen,
                      "sector %d (0x%08lX-0x%08lX) could not be read and checked before the "
                      "test; nothing was changed",
                      sector, first, last);
        return outcome(step_failed, seen);
    }
    // A pattern that is neither blank nor one value in any block, and differs from sector to
    // sector.
    std::vector<uint8_t> pattern(size);
    for (uint32_t i = 0; i < size; ++i)
        pattern[i] =
            static_cast<uint8_t>((i * 7 + (i >> 8) + static_cast<uint32_t>(sector)) ^ 0x5A);
    uint32_t crc = 0;
    const bool pattern_ok = rewrite_sector(static_cast<uint32_t>(sector), address, pattern) &&
                            running && loader_crc(address, size, crc) && crc == crc_of(pattern);
    if (running == nullptr) {
        std::snprintf(seen, sizeof seen,
                      "the loader stopped answering during the write test of sector %d: the "
                      "sector may be erased or hold the test pattern",
                      sector);
        return outcome(step_failed, seen);
    }
    const bool restored = rewrite_sector(static_cast<uint32_t>(sector), address, before) &&
                          running && loader_crc(address, size, crc) && crc == crc_before;
    if (!restored) {
        std::snprintf(seen, sizeof seen,
                      "sector %d (0x%08lX-0x%08lX) was not restored: it may be erased or hold "
                      "the test pattern; program it again",
                      sector, first, last);
        return outcome(step_failed, seen);
    }
    if (!pattern_ok) {
        std::snprintf(seen, sizeof seen,
                      "the test pattern in sector %d did not read back by its CRC; the "
                      "sector's contents were written back and check (CRC 0x%08lX)",
                      sector, static_cast<unsigned long>(crc_before));
        return outcome(step_failed, seen);
    }
    std::snprintf(seen, sizeof seen,
                  "sector %d (0x%08lX-0x%08lX) erased, written with a pattern and checked, then "
                  "written back as it was (CRC 0x%08lX before and after)",
                  sector, first, last, static_cast<unsigned long>(crc_before));
    put_result_u32(0, crc_before);
    return passed(seen);
}
KR_EXPORT_ALIAS(kr_board_check_loader_write_test)

extern "C" kr_status_record* kr_board_check_loader_end(void) {
    session& s = library_session();
    if (kr_status_record* refused = refuse_link(s))
        return refused;
    if (running == nullptr)
        return report_error(error_invalid_value, nullptr);
    const bool back = running->finish();
    const bool confirmed = running->end_confirmed();
    const bool again = running->resynchronised();
    end_running();
    char seen[160];
    std::snprintf(seen, sizeof seen, "%s; %s",
                  confirmed ? "the loader confirmed END" : "the loader did not confirm END",
                  !back   ? "nothing answered after it, neither commands nor \"?\""
                  : again ? "the bootloader answered again after a new \"?\""
                          : "the command handler answered at once");
    return outcome(back && confirmed ? 1 : step_failed, seen);
}
KR_EXPORT_ALIAS(kr_board_check_loader_end)
