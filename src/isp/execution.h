// Making the target execute code: go, RAM routines and starting the application.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korrin {

struct session;

// Unlock, "G" and its answer, then 100 ms of draining what the started code or the bootloader
// sends. 1 or a negative code: -18 when the bootloader refused the go with a return code (see
// last_go_refusal); a missing answer counts as a start, which cannot be confirmed otherwise.
int run_at(session& s, uint32_t address, int thumb);

// Unlock, the boot ROM mapping restored where needed, then "G" and its answer as in run_at (or
// "T" where the part starts its application that way). 1 or a negative code.
int go_command(session& s, uint32_t address, int thumb);

// The return code (1 to 19) with which the bootloader refused the last go; 0 after a go it did
// not refuse.
int last_go_refusal(session& s);
// The name NXP's manuals give a return code of the go command.
const char* go_return_code_name(int code);

// Starts code the way reset does: stack pointer and entry address from the vector table.
int start_via_vector_table(session& s, uint32_t vector_table, uint32_t ram_address);

// "Q <address> <value>" of the USB probe link. 1, -2 or -18.
int poke_word(session& s, uint32_t address, uint32_t value);

// Runs the serial-number routine and formats its four words into text (text_size bytes).
int read_serial_via_ram(session& s, char* text, size_t text_size);

// The Thumb routines written into the target's RAM (little-endian).
// Stores value as a word at reg (LPC17xx, LPC13xx, LPC15xx mapping registers).
std::array<uint8_t, 16> word_store_routine(uint32_t reg, uint8_t value);
// Stores value as a byte at reg (LPC11xx family).
std::array<uint8_t, 12> byte_store_routine(uint32_t reg, uint8_t value);
// Loads MSP from [table] and jumps to [table + 4].
std::array<uint8_t, 24> start_routine(uint32_t vector_table);
// Copies the four serial-number words from 0x01800100 to destination.
std::array<uint8_t, 28> serial_number_routine(uint32_t destination);

} // namespace korrin
