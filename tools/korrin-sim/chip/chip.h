// The simulated chip: one LPC part's ROM bootloader, its memories and its user application,
// driven byte by byte. Everything around it (the pseudo-terminal, pacing, faults, accounting,
// the event log file, the pins) is the shell's, reached through chip_io.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sim {

struct chip_io {
    virtual ~chip_io() = default;
    // Bytes the chip sends to the host, in order, at the chip's current baud rate.
    virtual void send(std::string_view bytes) = 0;
    // The chip is busy for this long (flash erase or program); the shell waits in real time.
    virtual void busy(uint32_t microseconds) = 0;
    // One event for the event log: a complete JSON object, without a line end.
    virtual void event(std::string_view json_object) = 0;
};

struct chip_options {
    std::string part;              // e.g. "LPC1768"
    int crp_level = 0;             // 1..3: start with that CRP word at 0x2FC; 0: as flash says
    bool synced = false;           // start in command mode: "?" is an ordinary character
    bool external_bl = false;      // answers the sync character like an external flash loader
    bool no_lf = false;            // reply lines end with CR only
    bool silent = false;           // never answers
    int resend = 0;                // answer the first N write checksums with RESEND
    uint32_t app_baud = 115200;    // baud rate of the built-in user application
    std::string app_command = "ISP\r"; // makes the application re-enter the bootloader
    uint64_t instruction_limit = 5000000;
};

struct chip;

// Null when the part is unknown.
std::unique_ptr<chip, void (*)(chip*)> make_chip(const chip_options& options, chip_io& io);

// Names of every simulated part, for --help and tests.
std::string_view part_names();

// One byte from the host. host_baud is the rate the host's terminal is set to; when the chip
// listens for autobaud it takes that rate.
void chip_receive(chip& c, uint8_t byte, uint32_t host_baud);

// The rate the chip's UART works at now; 0 while it listens for autobaud (any rate reaches it).
uint32_t chip_baud(const chip& c);

// Pin levels as the chip sees them: true = the pin is held low.
void chip_set_pins(chip& c, bool rst_low, bool isp_low);

// Images: flash (Intel HEX or binary at flash start), and a dump of flash, RAM, EEPROM and
// FAIM into a folder. Both return false with a reason in error.
bool chip_load_flash(chip& c, const std::string& path, std::string& error);
bool chip_dump(const chip& c, const std::string& dir, std::string& error);

} // namespace sim
