// Starting, speeding up and ending the RAM loader, and deciding when the bootloader's own path is
// the one to take.
#include "fast/fast_session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/catalogue.h"
#include "fast/loader_image.h"
#include "files/selected_images.h"
#include "frame/codes.h"
#include "frame/report.h"
#include "frame/session.h"
#include "isp/autobaud.h"
#include "isp/execution.h"
#include "isp/memory_transfer.h"
#include "isp/sector_commands.h"
#include "isp/vector_mapping.h"
#include "log/log.h"
#include "operations/protection.h"
#include "platform/clock.h"
#include "transport/deadline.h"
#include "transport/flow_control.h"
#include "transport/link.h"
#include "transport/transport.h"

namespace korrin::fast {

namespace {

constexpr uint32_t handshake_ms = 200;
constexpr uint32_t crc_table_bytes = 1024;
constexpr uint32_t frame_overhead = 8; // address and count in front of a block
constexpr int rate_checks = 3; // pings at the starting rate before the loader counts as gone
// The loader's deepest call with IAP's 148 bytes (UM10800 §25.7.2.4) and a margin.
constexpr uint32_t loader_stack_bytes = 512;
constexpr uint32_t rate_settle_ms = 5;
// A new rate is on trial in the loader (LOADER_RATE_TRIAL_MS): each of the two pings that prove
// it is answered well within that, even through a 16 ms adapter.
constexpr uint32_t trial_ping_ms = 60;
// After a rate that did not carry: the loader's trial has surely ended and it listens at the
// starting rate again.
constexpr uint32_t trial_over_ms = LOADER_RATE_TRIAL_MS + 50;
constexpr int answer_wait_ms = 300;
constexpr int resync_attempts = 5; // "?" sent to a bootloader that went back to its autobaud
constexpr const char* bootloader_gone_text =
    "the bootloader answers neither commands nor \"?\" after it: reset the part into its "
    "bootloader";

// Rates the host asks the loader for, fastest first; each is one common adapters set exactly.
constexpr std::array<uint32_t, 9> fast_rates = {3000000, 2000000, 1500000, 1000000, 921600,
                                                500000,  460800,  230400,  115200};

uint32_t align4(uint32_t v) {
    return (v + 3) & ~3u;
}

void put_word(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out(values.size() * 4);
    size_t at = 0;
    for (uint32_t v : values) {
        put_word(out.data() + at, v);
        at += 4;
    }
    return out;
}

// The line's rate from the time one byte takes. That time is cut to whole nanoseconds, so the
// rates that give it form a short range: the round rate in it (115200, not 115201), else its
// nearest baud. Set back at the end and after a rate that did not carry, a rate a little off
// would be one an adapter capped at the real one refuses.
uint32_t current_baud(const transport_link& link) {
    const uint64_t ns = link.byte_time_ns;
    if (ns == 0)
        return 0;
    constexpr uint64_t bits = 10'000'000'000ull;
    const uint64_t lowest = bits / (ns + 1) + 1; // every rate in [lowest, highest] gives ns
    const uint64_t highest = bits / ns;
    const uint64_t round = highest / 100 * 100;
    if (round >= lowest)
        return static_cast<uint32_t>(round);
    return static_cast<uint32_t>((bits + ns / 2) / ns);
}

// The selected bank's sectors as runs of equal size, as the loader's parameter block takes them;
// false when they need more runs than it has.
bool sector_runs(const target_choice& target, uint32_t (&runs)[2 * LOADER_SECTOR_RUNS]) {
    std::fill(std::begin(runs), std::end(runs), 0u);
    const sector_row* rows = target.layout;
    const uint32_t count = count_sectors(target);
    if (rows == nullptr || count == 0 || rows[0].start != 0)
        return false;
    int run = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = rows[i].end - rows[i].start + 1;
        if (run < 0 || runs[2 * run + 1] != size) {
            if (++run == LOADER_SECTOR_RUNS)
                return false;
            runs[2 * run + 1] = size;
        }
        ++runs[2 * run];
    }
    return true;
}

uint32_t flash_window_end(const target_choice& target) {
    const flash_window window = selected_flash_window(target);
    return window.first + window.length;
}

// The words at the parameter block's end: the loader's stack and the clock it may raise.
void put_loader_clock_and_stack(uint8_t* p, const fast_loader_facts& facts, const ram_plan& plan) {
    put_word(p + 4 * LOADER_P_STACK_TOP, plan.stack_top);
    put_word(p + 4 * LOADER_P_CLOCK_TREE, facts.clock_tree == fast_clock_tree::lpc17xx
                                              ? uint32_t{LOADER_CLOCK_LPC17XX}
                                              : uint32_t{LOADER_CLOCK_FIXED});
}

} // namespace

// Cut to fit out, NUL-terminated.
template <size_t n> void keep_text(std::array<char, n>& out, const char* text) {
    std::snprintf(out.data(), out.size(), "%s", text);
}

void note_path(fast_state& state, path_taken path, const std::string& text) {
    state.taken = path;
    keep_text(state.taken_text, text.c_str());
    if (!text.empty())
        log_printf("fast: %s\n", text.c_str());
}

ram_plan plan_ram(const target_choice& target) {
    const device_record& device = device_of(target);
    const fast_loader_facts& facts = device.fast;
    ram_plan plan;
    plan.block_size = facts.block_size;
    plan.loader = device.ram_start + facts.loader_offset;
    plan.crc_table = align4(plan.loader + static_cast<uint32_t>(loader_image().size()));
    plan.buffer = plan.crc_table + crc_table_bytes;
    const uint32_t stack_base = (plan.buffer + plan.block_size + frame_overhead + 7) & ~7u;
    plan.stack_top = stack_base + loader_stack_bytes;
    const uint64_t needed = plan.stack_top;
    const uint64_t usable = uint64_t{device.ram_end} + 1 - facts.top_reserve;
    plan.ok = facts.uart != fast_uart_kind::none && plan.block_size != 0 && needed <= usable;
    return plan;
}

void loader_session::set_detail(const char* detail) {
    keep_text(s_.fast.failure_detail, detail);
}

const char* loader_session::error_detail() const {
    return s_.fast.failure_detail.data();
}

loader_session::outcome loader_session::rom_path(const std::string& reason) {
    note_path(s_.fast, path_taken::rom, reason);
    return outcome::rom_path;
}

loader_session::outcome loader_session::fail(int code, const std::string& detail) {
    s_.fast.loader_lost = true;
    const bool back = finish();
    error_code_ = code;
    if (back) {
        set_detail(detail.c_str());
    } else {
        // "(what)" becomes "(what; the bootloader ...)".
        error_code_ = error_failed;
        name_failure(KR_FAILURE_UNRESPONSIVE);
        const std::string open = detail.size() > 1 && detail.back() == ')'
                                     ? detail.substr(0, detail.size() - 1)
                                     : "(" + detail;
        set_detail((open + "; " + bootloader_gone_text + ")").c_str());
    }
    note_path(s_.fast, path_taken::loader, "the loader failed: " + detail);
    return outcome::failed;
}

loader_session::outcome loader_session::start(bool raise_rate) {
    const device_record& device = device_of(s_.target);
    const fast_loader_facts& facts = device.fast;
    std::string name = device.name != nullptr ? device.name : "this part";
    if (facts.uart == fast_uart_kind::none)
        return rom_path("the fast path does not serve " + name + " yet; it uses the bootloader");
    if (probe_selected(s_.link) || s_.link.binary_link() != 0)
        return rom_path("the fast path needs a serial line; the USB probe uses the bootloader");
    uint32_t runs[2 * LOADER_SECTOR_RUNS];
    if (!sector_runs(s_.target, runs))
        return rom_path("the sector layout of " + name + " does not fit the loader");
    plan_ = plan_ram(s_.target);
    if (!plan_.ok)
        return rom_path("the RAM of " + name + " cannot hold the loader and its buffers");
    const int crp = read_crp_level(s_, nullptr);
    if (crp > 0) {
        // std::to_string would leave a symbol of the standard library among the exports.
        char text[96];
        std::snprintf(text, sizeof text,
                      "code read protection (CRP%d) forbids starting code in RAM", crp);
        return rom_path(text);
    }
    if (s_.fast.loader_lost)
        return rom_path("a loader stopped answering earlier on this line");
    start_baud_ = current_baud(s_.link);
    if (start_baud_ == 0)
        return rom_path("the line's rate is not known");

    std::vector<uint8_t> image(loader_image().begin(), loader_image().end());
    uint8_t* p = image.data() + LOADER_PARAMETERS_OFFSET;
    // Where the boot ROM may show at address 0 while the bootloader runs, the loader maps the
    // user's flash there around its work on the first bytes. The LPC8xx bootloader's path has
    // no way to switch it over the serial line, but the loader can (SYSMEMREMAP, UM10800).
    const uint32_t map = mapping_condition(s_) ? device.map_register.address : 0;
    const uint32_t fields[LOADER_P_SECTOR_RUNS] = {
        LOADER_MAGIC,
        facts.uart == fast_uart_kind::usart_lpc8xx ? uint32_t{LOADER_UART_LPC8XX}
                                                   : uint32_t{LOADER_UART_16550},
        facts.uart_base,
        facts.iap_entry,
        facts.isp_clock_khz,
        plan_.buffer,
        plan_.block_size,
        plan_.crc_table,
        flash_window_end(s_.target),
        bank_of(s_.target).page_size,
        facts.usart_has_osr,
        map,
        device.map_register.user_flash_value,
        facts.map_width,
    };
    for (int i = 0; i < LOADER_P_SECTOR_RUNS; ++i)
        put_word(p + 4 * i, fields[i]);
    for (int i = 0; i < 2 * LOADER_SECTOR_RUNS; ++i)
        put_word(p + 4 * (LOADER_P_SECTOR_RUNS + i), runs[i]);
    put_loader_clock_and_stack(p, facts, plan_);

    log_printf(
        "fast: loader at 0x%08lX, uart 0x%08lX, table 0x%08lX, buffer 0x%08lX, block %lu\n",
        static_cast<unsigned long>(plan_.loader), static_cast<unsigned long>(facts.uart_base),
        static_cast<unsigned long>(plan_.crc_table), static_cast<unsigned long>(plan_.buffer),
        static_cast<unsigned long>(plan_.block_size));
    const int written =
        write_memory(s_, plan_.loader, image.data(), static_cast<uint32_t>(image.size()), 0);
    if (written == result_comm_failed) {
        error_code_ = result_comm_failed;
        set_detail("(fast path: writing the loader)");
        return outcome::failed;
    }
    if (written != 1)
        return rom_path("the bootloader refused the loader's bytes in RAM");
    const int started = run_at(s_, plan_.loader, 1);
    if (started != 1) {
        if (last_go_refusal(s_) != 0)
            return rom_path(std::string("the bootloader refused to start the loader (") +
                            go_return_code_name(last_go_refusal(s_)) + ")");
        error_code_ = started;
        set_detail("(fast path: starting the loader)");
        return outcome::failed;
    }
    set_text_flow_control(s_.link, false);
    running_ = true;
    link_ = loader_link{};
    link_.line = &s_.link;
    link_.baud = start_baud_;
    link_.max_payload = plan_.block_size + 16;

    frame reply;
    if (exchange_once(link_, LOADER_CMD_PING, {}, handshake_ms, reply) != exchange_result::done ||
        reply_status(reply) != LOADER_OK || reply_word(reply, 0) != LOADER_VERSION ||
        reply.payload.size() < 16) {
        // A loader that hears but cannot answer goes back; then the bootloader takes over.
        if (!abandon(start_baud_)) {
            error_code_ = error_failed;
            set_detail("(fast path: the loader did not answer its handshake within 200 ms and "
                       "the bootloader does not answer either: reset the part into its "
                       "bootloader)");
            note_path(s_.fast, path_taken::loader,
                      "the loader did not answer its handshake within 200 ms");
            return outcome::failed;
        }
        return rom_path("the loader did not answer its handshake within 200 ms");
    }
    rom_map_ = reply_word(reply, 2);
    if (raise_rate && !switch_rate()) {
        // The loader is not heard at any rate: it listens at the last rate tried (its answers
        // lost) or went back to the bootloader's divisors. END at both brings the bootloader
        // back, and the bootloader's path does the job.
        if (!abandon(last_tried_)) {
            error_code_ = error_failed;
            name_failure(KR_FAILURE_UNRESPONSIVE);
            set_detail((std::string("(fast path: the loader stopped answering after a rate "
                                    "change; ") +
                        bootloader_gone_text + ")")
                           .c_str());
            note_path(s_.fast, path_taken::loader,
                      "the loader stopped answering after a rate change");
            return outcome::failed;
        }
        return rom_path("the loader stopped answering after a rate change");
    }
    char text[160];
    if (s_.fast.failed_rate != 0)
        std::snprintf(text, sizeof text,
                      "the loader runs at %lu baud (%lu baud and faster did not carry)",
                      static_cast<unsigned long>(link_.baud),
                      static_cast<unsigned long>(s_.fast.failed_rate));
    else
        std::snprintf(text, sizeof text, "the loader runs at %lu baud",
                      static_cast<unsigned long>(link_.baud));
    note_path(s_.fast, path_taken::loader, text);
    s_.fast.taken_rate = link_.baud;
    return outcome::running;
}

bool loader_session::switch_rate() {
    // The serial backend's own limit is the bootloader's path's; what the adapter takes shows
    // when the rate is set, and the cap is the host's. A rate that does not carry is given up:
    // the loader goes back to the starting rate by itself, and the next lower one is tried.
    // Above the family's cap the loader would lose bytes, so no trial is spent there.
    const uint32_t family_cap = device_of(s_.target).fast.max_baud;
    for (uint32_t rate : fast_rates) {
        if (rate <= start_baud_ || rate > s_.fast.max_baud ||
            (family_cap != 0 && rate > family_cap) ||
            (s_.fast.failed_rate != 0 && rate >= s_.fast.failed_rate))
            continue;
        frame reply;
        if (exchange(link_, LOADER_CMD_BAUD, words({start_baud_, rate}), 0, reply) !=
            exchange_result::done)
            return false;
        if (reply_status(reply) != LOADER_OK) {
            log_printf("fast: the loader cannot make %lu baud within 2 %%\n",
                       static_cast<unsigned long>(rate));
            continue;
        }
        last_tried_ = rate;
        log_printf("fast: the loader makes %lu baud for %lu\n",
                   static_cast<unsigned long>(reply_word(reply, 0)),
                   static_cast<unsigned long>(rate));
        if (try_rate(rate))
            return true;
        s_.fast.failed_rate = rate;
        log_printf("fast: %lu baud does not carry; back to %lu\n", static_cast<unsigned long>(rate),
                   static_cast<unsigned long>(start_baud_));
        sleep_ms(trial_over_ms);
        if (!s_.link.set_baud_rate(static_cast<int>(start_baud_)))
            return false;
        link_.baud = start_baud_;
        sleep_ms(rate_settle_ms);
        s_.link.flush(0);
        bool answers = false;
        for (int check = 0; check < rate_checks && !answers; ++check)
            answers = exchange_once(link_, LOADER_CMD_PING, {}, handshake_ms, reply) ==
                          exchange_result::done &&
                      reply_status(reply) == LOADER_OK;
        if (!answers)
            return false;
    }
    return true;
}

// Two pings answered at the new rate, within the loader's trial: the second tells the loader
// that its answer to the first was heard.
bool loader_session::try_rate(uint32_t rate) {
    if (!s_.link.set_baud_rate(static_cast<int>(rate)))
        return false;
    link_.baud = rate;
    sleep_ms(rate_settle_ms);
    s_.link.flush(0);
    for (int ping = 0; ping < 2; ++ping) {
        frame reply;
        if (exchange_once(link_, LOADER_CMD_PING, {}, trial_ping_ms, reply) !=
                exchange_result::done ||
            reply_status(reply) != LOADER_OK)
            return false;
    }
    return true;
}

loader_session::rate_check loader_session::check_rate(uint32_t rate, uint32_t& made) {
    made = 0;
    // Not heard at either rate: END at both, and the bootloader is brought back.
    const auto lost = [&] {
        abandon(rate);
        return rate_check::lost;
    };
    frame reply;
    // The loader reckons its UART clock from the bootloader's divisors, which give the starting
    // rate: that is the rate "now" of every BAUD.
    if (exchange(link_, LOADER_CMD_BAUD, words({start_baud_, rate}), 0, reply) !=
        exchange_result::done)
        return lost();
    if (reply_status(reply) != LOADER_OK)
        return rate_check::refused;
    made = reply_word(reply, 0);
    last_tried_ = rate;
    if (try_rate(rate)) {
        if (exchange(link_, LOADER_CMD_BAUD, words({start_baud_, start_baud_}), 0, reply) !=
                exchange_result::done ||
            reply_status(reply) != LOADER_OK)
            return lost();
        return try_rate(start_baud_) ? rate_check::carried : lost();
    }
    // The loader's trial runs out and it listens at the starting rate again.
    sleep_ms(trial_over_ms);
    if (!s_.link.set_baud_rate(static_cast<int>(start_baud_)))
        return lost();
    link_.baud = start_baud_;
    sleep_ms(rate_settle_ms);
    s_.link.flush(0);
    for (int check = 0; check < rate_checks; ++check) {
        if (exchange_once(link_, LOADER_CMD_PING, {}, handshake_ms, reply) ==
                exchange_result::done &&
            reply_status(reply) == LOADER_OK)
            return rate_check::did_not_carry;
    }
    return lost();
}

bool loader_session::finish() {
    if (!running_)
        return true;
    running_ = false;
    frame reply;
    const bool ended = exchange(link_, LOADER_CMD_END, words({LOADER_END_ISP}), 0, reply) ==
                           exchange_result::done &&
                       reply_status(reply) == LOADER_OK;
    sleep_ms(wire_ms(32, link_.baud) + rate_settle_ms);
    s_.link.set_baud_rate(static_cast<int>(start_baud_));
    sleep_ms(rate_settle_ms);
    s_.link.flush(0);
    if (!ended)
        log_line(log_message, "fast: the loader did not confirm its end");
    end_confirmed_ = ended;
    return bootloader_back(s_, &resynchronised_);
}

bool loader_session::abandon(uint32_t listening_at) {
    running_ = false;
    const std::vector<uint8_t> end = encode_frame(0, LOADER_CMD_END, words({LOADER_END_ISP}));
    const auto send_end = [&](uint32_t rate) {
        if (!s_.link.set_baud_rate(static_cast<int>(rate)))
            return;
        sleep_ms(rate_settle_ms);
        s_.link.write_bytes(end.data(), static_cast<int>(end.size()));
        sleep_ms(wire_ms(end.size(), rate) + 20);
    };
    if (listening_at != 0 && listening_at != start_baud_)
        send_end(listening_at);
    send_end(start_baud_);
    // An END the bootloader got instead of the loader leaves half a line in its parser.
    const uint8_t line_end = '\r';
    s_.link.write_bytes(&line_end, 1);
    sleep_ms(20);
    s_.link.flush(0);
    return bootloader_back(s_);
}

bool bootloader_back(session& s, bool* resynchronised) {
    if (resynchronised != nullptr)
        *resynchronised = false;
    {
        // A bootloader in command mode answers at once; one waiting for "?" never does.
        const timeout_scope quick(s.link, answer_wait_ms);
        if (unlock(s) == 1)
            return true;
    }
    // Returning to the command handler after "G" is not promised; a bootloader that went back
    // to its autobaud answers "?" again.
    log_line(log_message, "fast: the bootloader does not answer after the loader's end; "
                          "synchronising again");
    if (resynchronised != nullptr)
        *resynchronised = true;
    int achieved = 0;
    const int baud = static_cast<int>(current_baud(s.link));
    const int outcome = autobaud(s, s.osc_mhz, 0, baud, &achieved, 0, s.autobaud.read_timeout_ms,
                                 s.autobaud.write_timeout_ms, resync_attempts);
    if (outcome == autobaud_answering && synchronise(s, s.osc_mhz) != 1)
        return false;
    if (outcome == autobaud_silent)
        return false;
    return unlock(s) == 1;
}

loader_session::~loader_session() {
    finish();
}

bool end_held_loader(session& s) {
    loader_session* held = s.fast.held;
    if (held == nullptr)
        return true;
    // Cleared first: the bootloader's return below goes through this very check.
    s.fast.held = nullptr;
    log_line(log_message, "fast: ending the loader kept running for the bootloader");
    const bool back = held->finish();
    delete held;
    return back;
}

operation_loader::operation_loader(session& s) : s_(s), loader_(s.fast.held) {
    s.fast.held = nullptr;
    if (loader_ != nullptr && !loader_->running()) {
        delete loader_;
        loader_ = nullptr;
    }
    if (loader_ == nullptr)
        loader_ = new loader_session(s);
}

loader_session::outcome operation_loader::start() {
    return loader_->running() ? loader_session::outcome::running : loader_->start();
}

bool operation_loader::keep() {
    if (!s_.fast.hold || !loader_->running())
        return loader_->finish();
    s_.fast.held = loader_;
    loader_ = nullptr;
    return true;
}

operation_loader::~operation_loader() {
    delete loader_; // its destructor ends it
}

} // namespace korrin::fast
