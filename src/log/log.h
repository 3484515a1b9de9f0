// The diagnostic log: an append-only file of one-line entries, written only while the host has
// switched it on (log_destination()). Each entry opens the file, appends
// and closes it again, so the file is complete whenever the host process dies. An entry that
// cannot be written is dropped without a word: the log never changes an operation's result.
//
// Every byte that goes into the file passes through log_scramble_table, so the file holds no
// plain text; the formula and its inverse are written above the table.
#pragma once

#include <array>
#include <cstdint>

namespace korrin {

constexpr int log_file_name_size = 260;

// Where the log goes: off while debug_mode is 0.
struct log_choice {
    int32_t debug_mode = 0;
    char file_name[log_file_name_size] = {};
};

// The process's one log choice. It is the one piece of state every layer may reach without an
// argument, because every layer writes to the log; its owner is the entry layer.
log_choice& log_destination();

// Kinds of entry, shown by their prefix: "tx> ", "rx> ", or "debug> " for any other value.
constexpr int log_message = 0;
constexpr int log_tx = 1;
constexpr int log_rx = 2;

// scrambled = (167 * b + 0x5A) mod 256. 167 is odd, so this is a permutation; its inverse is
// b = 23 * (scrambled - 0x5A) mod 256, since 167 * 23 = 3841 = 15 * 256 + 1.
constexpr std::array<uint8_t, 256> make_log_scramble_table() {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = static_cast<uint8_t>(167u * b + 0x5Au);
    return table;
}
constexpr std::array<uint8_t, 256> log_scramble_table = make_log_scramble_table();

// Prefix, the text's bytes as they are, line feed.
void log_line(int kind, const char* text);

// Prefix, each byte from 0x20 to 0x7E as itself and any other as a backslash and two lower-case
// hex digits, line feed.
void log_bytes(int kind, const uint8_t* data, int count);

// Every byte logged as received (log_rx) is also handed to the watcher while one is set,
// whether the log is on or off: a connection attempt keeps what came back that way. Null: none.
using received_watcher = void (*)(const uint8_t* data, int count);
void watch_received_bytes(received_watcher watcher);

// "debug> " and the formatted text, with no line feed of its own (formats end with "\n"). Returns
// the number of characters written, 0 while the log is off. One entry holds at most
// log_printf_limit characters; the rest is cut off.
constexpr int log_printf_limit = 2047;
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The configuration dump of a connect. device_name null: no catalogued device has device_id.
void log_config(double osc_mhz, const char* port, int32_t baud_rate, int32_t device_id,
                const char* device_name, int32_t highspeed, int32_t clocks, int32_t half_duplex,
                int32_t hwconfig, int32_t t1_ms, int32_t t2_ms, int32_t baud_rate_limit,
                int32_t use_icp, int32_t interface_type, int32_t linefeed_flags,
                int32_t post_open_delay_ms);

// Marketing name of a Windows version number, "<unknown>" for one not in the list.
const char* windows_version_name(int major, int minor);

} // namespace korrin
