// Code read protection: what CRP1 and CRP2 refuse with 19 and what they still allow.
#include "bench.h"

using namespace sim_test;

namespace {

struct crp_case {
    std::string_view part;
    int level;
    std::string_view line;
    std::string_view reply; // the first reply line
};

const crp_case cases[] = {
    {"LPC1768", 1, "J", "0"},
    {"LPC1768", 1, "K", "0"},
    {"LPC1768", 1, "N", "0"},
    {"LPC1768", 1, "A 1", "0"},
    {"LPC1768", 1, "B 115200 1", "0"},
    {"LPC1768", 1, "R 0 4", "19"},
    {"LPC1768", 1, "R 268435968 4", "19"},
    {"LPC1768", 1, "W 268435968 4", "0"},
    {"LPC1768", 1, "W 268435964 4", "19"},
    {"LPC1768", 1, "C 0 268435968 256", "19"},
    {"LPC1768", 1, "C 4096 268435968 256", "0"},
    {"LPC1768", 1, "E 0 0", "19"},
    {"LPC1768", 1, "E 0 1", "19"},
    {"LPC1768", 1, "E 1 29", "0"},
    {"LPC1768", 1, "E 0 29", "0"},
    {"LPC1768", 1, "I 1 1", "19"},
    {"LPC1768", 1, "M 268435968 268436224 4", "19"},
    {"LPC1768", 1, "G 268435968 T", "19"},
    {"LPC1768", 2, "J", "0"},
    {"LPC1768", 2, "P 0 29", "0"},
    {"LPC1768", 2, "W 268436224 4", "19"},
    {"LPC1768", 2, "R 268436224 4", "19"},
    {"LPC1768", 2, "C 4096 268435968 256", "19"},
    {"LPC1768", 2, "E 1 1", "19"},
    {"LPC1768", 2, "E 0 29", "0"},
    {"LPC1768", 2, "I 0 29", "19"},
    {"LPC1768", 2, "G 0 T", "19"},
    {"LPC824M201JHI33", 1, "S 0 1024", "19"},
    {"LPC824M201JHI33", 1, "W 268436220 4", "19"},
    {"LPC824M201JHI33", 1, "W 268436224 4", "0"},
    {"LPC845M301JBD48", 1, "W 268436988 4", "19"},
    {"LPC845M301JBD48", 1, "W 268436992 4", "0"},
    {"LPC845M301JBD48", 1, "X 0 0", "19"},
    {"LPC845M301JBD48", 1, "X 16 16", "0"},
    {"LPC845M301JBD48", 2, "X 16 16", "19"},
};

} // namespace

TEST(Crp, RefusalsByLevel) {
    for (const crp_case& cc : cases) {
        SCOPED_TRACE(std::string(cc.part) + " CRP" + std::to_string(cc.level) + ": " +
                     std::string(cc.line));
        auto o = options_for(cc.part);
        o.crp_level = cc.level;
        bench b(o);
        b.ready();
        b.ask("P 0 29\r\n");
        std::string out = b.ask(std::string(cc.line) + "\r\n");
        EXPECT_EQ(out.substr(0, out.find("\r\n")), cc.reply);
    }
}

TEST(Crp, ForcedWordLiesInFlash) {
    auto o = options_for("LPC1768");
    o.crp_level = 2;
    bench b(o);
    EXPECT_EQ(b.peek(0x2FC, 4), (std::vector<uint8_t>{0x21, 0x43, 0x65, 0x87}));
    EXPECT_EQ(b.ask("?"), "Synchronized\r\n") << "the ISP pin is low at start";
}
