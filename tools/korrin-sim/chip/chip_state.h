// The simulated chip's state, shared by the files that make up its behaviour.
#pragma once

#include "chip.h"
#include "clocks.h"
#include "memory.h"
#include "parts.h"
#include "uart.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class mode {
    reset,          // RST held low
    autobaud,       // waiting for "?"
    sync_word,      // waiting for the line "Synchronized"
    sync_crystal,   // waiting for the crystal frequency
    command,        // waiting for a command line
    write_uu,       // "W": UUencoded lines and checksums
    write_binary,   // "W": raw bytes
    read_uu_answer, // "R": the host's "OK" or "RESEND" after a block
    faim_write,     // "O 1 w": four raw bytes
    application,
    ram_code, // code started by "G" in RAM runs and owns the UART
    hung,
    silent, // CRP3 and no valid code: nothing runs
};

enum class crp_level { none, crp1, crp2, crp3, no_isp };

// A data phase of "W" or "R" in progress.
struct transfer {
    uint32_t address = 0;
    uint32_t count = 0;
    uint32_t done = 0; // bytes accepted (W) or acknowledged (R)
    // W, UUencoded: the block being received.
    std::vector<uint8_t> block;
    uint32_t lines = 0;
    bool bad = false;
    // R, UUencoded: the block sent last.
    uint32_t block_len = 0;
    uint32_t checksum = 0;
};

// The frames code started by "G" sends, as far as --mute-after-frames and --kill-after-frames
// need them (ram_code_faults.cpp).
struct ram_code_frames {
    uint64_t sent = 0;   // whole frames, over the run
    uint32_t have = 0;   // bytes of the frame under way
    uint32_t length = 0; // its payload length, once the header has come
    uint8_t header[7] = {};
    bool muted = false;  // nothing more the code sends reaches the host
    bool killed = false; // the code is to stop
};

struct cpu;
void destroy_cpu(cpu* c);
struct cpu_deleter {
    void operator()(cpu* c) const { destroy_cpu(c); }
};

struct chip {
    chip_options options;
    chip_io* io = nullptr;
    const part* p = nullptr;
    std::array<uint32_t, 4> serial{}; // the serial number the chip gives
    memory mem;

    bool rst_low = false;
    bool isp_low = true;
    mode state = mode::reset;
    crp_level crp = crp_level::none;
    uint32_t baud = 0;
    bool echo = true;
    bool unlocked = false;
    std::vector<bool> prepared[2];
    int resend_left = 0;
    uint64_t write_bytes_received = 0; // of binary "W" data phases, for the placed faults
    uint64_t read_bytes_sent = 0;      // of binary "R" data phases, likewise
    uint64_t bytes_sent = 0;           // of everything sent
    uint64_t bytes_received = 0;       // of everything received, likewise
    uint64_t block_answers_sent = 0;   // "OK" and "RESEND" of UUencoded "W" data phases
    uint64_t uu_write_lines = 0;       // lines of UUencoded "W" data phases, ended by their CR

    std::string line;
    bool line_pending = false; // ended by CR; carried out at the next byte or when idle

    transfer xfer;
    uint32_t faim_word = 0;
    std::string faim_bytes;

    int next_boot_bank = 0; // "S bank": takes effect at the next reset

    bool probe_configured = false; // probe link: an SWD configuration that fits has come

    std::string app_tail; // the last bytes the application received

    // XON/XOFF: after DC3 the chip takes bytes into its receive FIFO until it is full and
    // loses the rest, until it sends DC1.
    std::mt19937 flow_random;
    bool stalled = false;
    std::string fifo;
    uint32_t overrun = 0;

    // Code started by "G": the UART it sees, and the model timeline it runs on (microseconds):
    // line_time is when the last byte from the host has arrived, core_time how far the core
    // has run. A burst of bytes arrives back to back; a new burst starts no earlier than the
    // core's time (the host waited for it).
    uart_state uart;
    clock_state clocks;
    double line_time = 0;
    double core_time = 0;
    bool burst_open = false;
    ram_code_frames frames;

    std::unique_ptr<cpu, cpu_deleter> core;
};

// Events (events.cpp). Numbers go out as decimal.
std::string json_text(std::string_view text);
void emit(chip& c, std::string_view type, std::initializer_list<std::string> fields = {});
std::string text_field(std::string_view name, std::string_view text);
std::string number_field(std::string_view name, uint64_t number);
std::string flag_field(std::string_view name, bool value);

// Line, echo and synchronisation (line.cpp).
void answer_autobaud(chip& c, uint32_t host_baud);
void bootloader_receive(chip& c, uint8_t byte);
void receive_line_feed_after_cr(chip& c);
void finish_pending_line(chip& c);
void send(chip& c, std::string_view bytes);
void reply(chip& c, std::string_view line);
void reply_code(chip& c, int code);
void reply_data_line(chip& c, std::string_view line); // a reply line without its event
std::string_view line_end(const chip& c);
void set_baud(chip& c, uint32_t rate);
void set_echo(chip& c, bool on);

// Commands (commands.cpp).
void run_command(chip& c, std::string_view line);

// The USB probe link (probe.cpp): whether a command may run, and "Q".
bool probe_refuses(const chip& c);

// XON/XOFF flow control (flow_control.cpp).
void maybe_pause_after_data_line(chip& c);
bool stall_receive(chip& c, uint8_t byte); // true when the stalled chip took or lost the byte
void forget_stall(chip& c);

// Data phases (data_phase.cpp).
void begin_write(chip& c, uint32_t address, uint32_t count);
void begin_read(chip& c, uint32_t address, uint32_t count);
void write_uu_line(chip& c, std::string_view line);
void write_binary_byte(chip& c, uint8_t byte);
void read_answer_line(chip& c, std::string_view line);
void faim_byte(chip& c, uint8_t byte);
bool binary_data(const chip& c); // the data phases carry raw bytes

// Reset, pins and the start of the bootloader (reset.cpp).
void power_on(chip& c, std::string_view reason);
void hold_reset(chip& c);
void release_reset(chip& c);
void system_reset(chip& c); // the core asked for a reset (SYSRESETREQ)
void enter_bootloader(chip& c, std::string_view reason);
void set_mode(chip& c, mode m, std::string_view reason = {});
bool is_bootloader(mode m);
crp_level read_crp(const memory& m);

// Creation (chip.cpp): the CRP word options.crp_level forces into flash.
void apply_forced_crp(chip& c);

// Executing code (cpu.cpp). run_routine starts code in RAM; while it runs (mode::ram_code)
// the other calls move it along the model timeline: ram_code_receive when a byte arrives,
// ram_code_run when the host has nothing more to send (it runs until the code waits for a
// byte, returns, or a slice is over: ram_code_wants_time then says it has more to do).
void run_routine(chip& c, uint32_t address);
// ram_code_receive is false when no code runs (any more) to take the byte.
bool ram_code_receive(chip& c, uint8_t byte, uint32_t host_baud);
// Before a byte reaches code that waits for one: the time the code has waited passes (the
// real time since it started waiting), and the code runs on if a timer it polls has run out
// meanwhile, so it may change its rate before the byte is sampled.
void ram_code_catch_up(chip& c);
void ram_code_run(chip& c);
bool ram_code_wants_time(const chip& c);
bool ram_code_held(const chip& c); // a flash operation holds the core
// The chip is busy with flash for this long: the shell waits (paced) and the core is held.
void hold(chip& c, uint32_t microseconds);

// Placed faults of code started by "G" (ram_code_faults.cpp). A byte the code transmits: false
// when it must not reach the host.
bool ram_code_byte_reaches_host(chip& c, uint8_t byte);
// Code started by "G" has returned to the bootloader: it takes up its command handler, waits
// for "?" again or stays silent, as --after-return says.
void bootloader_after_return(chip& c);

// The user application (application.cpp).
void start_application(chip& c, uint32_t pc, uint32_t sp);
void application_receive(chip& c, uint8_t byte);

} // namespace sim
