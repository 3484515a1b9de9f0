// Loading the UART test program into a simulated chip with W and starting it with G.
#pragma once

#include "host.h"
#include "ram_program_image.h"

namespace sim_test {

// Synchronised, unlocked, echo off, the program loaded and started: it then echoes.
inline void start_program(bench& b, const program_target& t) {
    b.ready();
    std::vector<uint8_t> code = program_for(t);
    ASSERT_FALSE(code.empty());
    load_ram(b, program_address, code, t.binary);
    ASSERT_EQ(b.ask("G " + num(program_address) + " T\r\n"), "0\r\n");
}

} // namespace sim_test
