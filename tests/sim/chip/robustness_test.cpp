// Bad input never breaks the chip: random command lines, numbers at the edges, junk data lines.
#include "bench.h"

#include <random>

using namespace sim_test;

namespace {

std::string random_word(std::mt19937& rng) {
    static const char* const numbers[] = {
        "0",        "1",   "2",    "3",         "4",         "15",         "29",
        "256",      "512", "1024", "4096",      "23130",     "4294967295", "4294967296",
        "-1",       "1e3", "0x10", "268435456", "268436224", "268435968",  "436207616",
        "33554432", "T",   "A",    "OK",        "RESEND",    "",           "99999999999"};
    std::uniform_int_distribution<size_t> pick(0, std::size(numbers) - 1);
    return numbers[pick(rng)];
}

std::string random_line(std::mt19937& rng) {
    static const std::string letters = "UBAWRPCGEIJKMNSOXTQZ?u";
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<size_t> letter(0, letters.size() - 1);
    std::uniform_int_distribution<int> count(0, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    if (kind(rng) == 0) {
        std::string junk;
        for (int i = count(rng) * 20; i > 0; --i)
            junk += static_cast<char>(byte(rng));
        return junk;
    }
    std::string line(1, letters[letter(rng)]);
    for (int i = count(rng); i > 0; --i)
        line += " " + random_word(rng);
    return line;
}

} // namespace

TEST(Robustness, RandomCommandLinesOnEveryPart) {
    std::mt19937 rng(12345);
    for (std::string_view name : {"LPC1768", "LPC1114", "LPC1857", "LPC824", "LPC845", "LPC802",
                                  "LPC54608", "LPC54018", "LPC1850", "MFA100"}) {
        SCOPED_TRACE(name);
        auto o = options_for(name);
        o.instruction_limit = 20000;
        bench b(o);
        b.ready();
        for (int i = 1; i <= 600; ++i) {
            b.host(random_line(rng) + (i % 3 ? "\r\n" : "\r"));
            if (i % 7 == 0)
                b.host("\x1b");
            // Code started from random RAM may hang the chip or start the application: a reset
            // now and then brings the bootloader back.
            if (i % 25 == 0) {
                sim::chip_set_pins(b.c(), true, true);
                sim::chip_set_pins(b.c(), false, true);
                b.ready();
            }
        }
        sim::chip_set_pins(b.c(), true, true);
        sim::chip_set_pins(b.c(), false, true);
        b.ready();
        EXPECT_EQ(b.ask("J\r\n").substr(0, 3), "0\r\n");
    }
}
