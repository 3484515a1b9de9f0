// The simulated chip: one LPC part's ROM bootloader, its memories and its user application,
// driven byte by byte. Everything around it (the pseudo-terminal, pacing, faults, accounting,
// the event log file, the pins) is the shell's, reached through chip_io.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct chip_io {
    virtual ~chip_io() = default;
    // Bytes the chip sends to the host, in order, at the chip's current baud rate (chip_baud()
    // at the time of the call: the "0" of "B" still goes out at the old rate).
    virtual void send(std::string_view bytes) = 0;
    // The chip is busy for this long (flash erase or program); the shell waits in real time.
    virtual void busy(uint32_t microseconds) = 0;
    // One event for the event log: a complete JSON object, without a line end.
    // Every event has a "type"; numbers are decimal. The types and their fields:
    //   command   line: a command line the bootloader received (without its line end)
    //   reply     line: a line the bootloader sent (return codes, values, "Synchronized",
    //             "OK", "RESEND"; not the data lines of a transfer)
    //   autobaud  baud: the bootloader measured "?" at this rate
    //   autobaud_refused baud, max: a "?" came faster than the family synchronises at (max)
    //   synchronized baud, crystal_khz: the bootloader reached command mode
    //   echo      on: echo switched (true/false)
    //   baud      rate: the UART's rate changed ("B", reset, application start, a divisor
    //             written by code started by "G"; 0 = autobaud)
    //   state     state: "reset", "bootloader", "application", "ram_code" (code started by
    //             "G" goes on running), "hung" or "silent" (CRP3 without valid code: nothing
    //             runs); reason: what caused it
    //   block     direction ("in" = host to chip), address, count, checksum, result ("OK" or
    //             "RESEND"): one UUencoded block with its checksum
    //   data      direction, address, count: a binary transfer completed
    //   run       address, outcome ("returned", "app_start", "reset", "hung"), instructions, pc,
    //             reason (for "hung": "instruction_limit", "timeout" or Unicorn's error text)
    //   mapping   value, shows ("boot_rom", "ram" or "flash"): what address 0 shows now
    //   iap       command, status: an IAP call made by a routine
    //   overrun   lost: a byte found the UART's receive buffer full (bytes lost so far); once
    //             until the code clears the overrun flag
    //   app_start pc, sp: the user application starts
    //   swd_config accepted (true/false), reason (why not, else empty), and the fourteen words of
    //             the probe's SWD configuration report by name (probe link only)
    //   debug_write address, value: a "Q" write over the probe's debug port
    //   abort     the probe's abort report dropped the command or data phase being received
    //   flow      state ("xoff": DC3 sent, stall_us: how long the chip stays busy; "xon": DC1 sent,
    //             lost: bytes that arrived meanwhile beyond the receive FIFO and were lost)
    virtual void event(std::string_view json_object) = 0;
    // The real time of the step the chip takes now (microseconds, any origin): how long code
    // that waited for a byte has waited, for the timers it reads. 0 throughout: no time passes
    // while it waits.
    virtual int64_t real_now_us() const { return 0; }
};

struct chip_options {
    std::string part;    // e.g. "LPC1768"
    int crp_level = 0;   // 1..3: start with that CRP word at 0x2FC; 0: as flash says
    bool synced = false; // start in command mode: "?" is an ordinary character
    int isp_map = -1;    // the mapping register's value while the bootloader runs; -1: the family's
    bool external_bl = false;          // answers the sync character like an external flash loader
    bool no_lf = false;                // reply lines end with CR only
    bool silent = false;               // never answers
    int resend = 0;                    // answer the first N write checksums with RESEND
    std::vector<uint32_t> refuse_baud; // "B" answers 17 for these rates too
    // UUencoded parts: the share of received data lines after which the chip sends DC3, stays
    // busy for a while and sends DC1 (chip_resume); 0 = never. Draws from a generator
    // seeded with seed, so a seed repeats a run.
    double flow_control = 0;
    uint64_t seed = 1;
    uint32_t app_baud = 115200;        // baud rate of the built-in user application
    std::string app_command = "ISP\r"; // makes the application re-enter the bootloader
    uint64_t instruction_limit = 5000000;
    // Reached through the USB probe rather than the UART: the probe holds the same conversation,
    // but with CR LF line ends and binary data phases whatever the part, knows "Q addr value",
    // and refuses every command (1) until it has an SWD configuration that fits the part.
    bool probe_link = false;
    // Code started by "G" runs, but nothing it transmits reaches the host.
    bool mute_ram_code = false;
    // The same from the Nth whole frame of the RAM loader's protocol the code has sent, counted
    // over the run (0: never); kill_after_frames: the code stops there too, as a core that
    // faults or locks up, and the part stays silent until a reset.
    uint64_t mute_after_frames = 0;
    uint64_t kill_after_frames = 0;
    // What the bootloader does when code started by "G" returns to it.
    enum class after_return_kind { resume, autobaud, silent };
    after_return_kind after_return = after_return_kind::resume;
    // Line faults placed exactly, for tests: the bytes of binary "W" data phases, counted from 1
    // over the whole run, that are lost or arrive garbled, and of "R" data phases likewise.
    std::vector<uint64_t> lose_write_bytes;
    std::vector<uint64_t> garble_write_bytes;
    std::vector<uint64_t> garble_read_bytes;     // of binary "R" data phases, on their way out
    std::vector<uint64_t> garble_sent_bytes;     // of everything the chip sends
    std::vector<uint64_t> garble_received_bytes; // of everything the host sends, on its way in
    // UUencoded "W" data phases: the answers ("OK" or "RESEND") that go out garbled, and the
    // lines (data and checksum lines) whose CR the echo loses, each counted from 1 over the run.
    std::vector<uint64_t> garble_block_answers;
    std::vector<uint64_t> lose_echo_crs;
    // Every block of a UUencoded "R" data phase that starts at or above this address goes out
    // with a wrong checksum: a fault no re-asking gets past, while reads below it still answer.
    uint64_t garble_reads_from = UINT64_MAX;
    // The words the "N" command and the unique-ID memory give, lowest first; empty: the part's
    // fixed model serial number, the same on every simulated chip of the part.
    std::vector<uint32_t> serial_number;
};

struct chip;

// Null when the part is unknown.
std::unique_ptr<chip, void (*)(chip*)> make_chip(const chip_options& options, chip_io& io);

// Names of every simulated part, for --help and tests.
std::string_view part_names();

// One byte from the host. host_baud is the rate the host's terminal is set to; when the chip
// listens for autobaud it takes that rate.
void chip_receive(chip& c, uint8_t byte, uint32_t host_baud);

// XON/XOFF flow control: the chip sent DC3 and is busy; bytes that arrive now fill its receive
// FIFO (flow_fifo_bytes) and are lost beyond it. chip_resume ends the busy moment: the chip
// sends DC1 and works through what its FIFO holds. The shell calls it once the busy time the
// chip reported through chip_io::busy with the DC3 has passed (paced), or once the host's input
// has run dry. The busy time is flow_stall_min_us, or twice the FIFO's worth of bytes at the
// current rate when that is longer, so that a host that goes on sending always loses bytes.
constexpr uint32_t flow_stall_min_us = 3000;
constexpr uint32_t flow_fifo_bytes = 16;
bool chip_stalled(const chip& c);
void chip_resume(chip& c);

// Code started by "G" in RAM is still running and has work to do without any byte from the
// host (a long computation, the end of a flash operation): the shell calls chip_run, at once
// or, paced, once the chip's busy time has passed.
bool chip_wants_time(const chip& c);
void chip_run(chip& c);

// The rate the chip's UART works at now; 0 while it listens for autobaud (any rate reaches it).
uint32_t chip_baud(const chip& c);

// The bytes the chip has sent since it started, lost on the line or not: what
// --garble-sent-byte counts.
uint64_t chip_bytes_sent(const chip& c);

// The host has nothing more to send for now (the shell calls this whenever its input runs dry).
// A command line that ended with CR is carried out when the next byte arrives (a LF is echoed
// before the reply, as the chips do when CR LF arrive together) or here, whichever comes first.
void chip_idle(chip& c);

// Pin levels as the chip sees them: true = the pin is held low. RST low holds the chip in
// reset (silent); releasing it starts the bootloader when ISP is low or flash holds no valid
// code, else the user application. The chip starts as if RST had just been released with ISP
// low. The application stands in for the user's program: at options.app_baud it sends the line
// "korrin-sim application on <part>" (CR LF), echoes every byte, and after options.app_command
// sends "." and starts the bootloader.
void chip_set_pins(chip& c, bool rst_low, bool isp_low);

// The USB probe's SWD configuration report: fourteen words in the order they travel.
struct swd_configuration {
    uint32_t setting_a, setting_b, setting_c;
    uint32_t ram_addr_a, ram_addr_b, ram_addr_c;
    uint32_t iap_entry, stack_top, flash_ref, osc_khz, iap_entry_ptr;
    uint32_t flag_a, flag_b;
    uint32_t buffer_addr;
};

// Checks a configuration against the part: the IAP entry (the even address counts as the
// Thumb entry; parts whose entry is found through a pointer may give the pointer instead), the
// stack top and the RAM addresses inside RAM. True when it fits; else false
// with the reason. The chip keeps the last one that fitted; an "swd_config" event either way.
bool chip_probe_configure(chip& c, const swd_configuration& config, std::string& reason);

// The probe's abort report: the command being received and any data phase are dropped, as ESC
// does on the UART (a binary data phase included, where ESC would be a data byte).
void chip_abort(chip& c);

// Images: flash (Intel HEX or binary at flash start), and a dump of flash, RAM, EEPROM and
// FAIM into a folder. Both return false with a reason in error. Loading restarts the chip as
// a power cycle does (the CRP word and the valid-code check are read again). The dump writes
// flash.bin (bank A or the only bank; empty on flashless parts), flash_b.bin (bank B),
// ram.bin, eeprom.bin and faim.bin where the part has them, and state.json.
bool chip_load_flash(chip& c, const std::string& path, std::string& error);
bool chip_dump(const chip& c, const std::string& dir, std::string& error);

// Bytes as the memories hold them: the address space (flash without the mapping of address 0,
// RAM, boot ROM), or the EEPROM or FAIM from an offset. Shorter than count where the range
// leaves the region that holds address (empty when nothing is there). For tests and tools; no
// side effects.
enum class store { address_space, eeprom, faim };
std::vector<uint8_t> chip_peek(const chip& c, store where, uint32_t address, uint32_t count);

} // namespace sim
