// The chip as the USB probe reaches it: commands refused until an SWD configuration fits the
// part, binary data phases and CR LF whatever the part, "Q" over the debug port, and the
// probe's abort report.
#include "bench.h"

using namespace sim_test;

namespace {

sim::chip_options probe_options(std::string_view part) {
    sim::chip_options o = options_for(part);
    o.probe_link = true;
    return o;
}

// The configuration a probe gets for a part whose RAM starts at ram.
sim::swd_configuration config_for(uint32_t ram, uint32_t iap_entry, uint32_t stack_top,
                                  uint32_t iap_entry_ptr = 0) {
    return {100,       100, 2000,  ram + 0x08,    ram + 0x30, ram + 0x20, iap_entry,
            stack_top, 4,   12000, iap_entry_ptr, 0,          0,          ram + 0x80};
}

const sim::swd_configuration lpc1768_config = config_for(0x10000000, 0x1FFF1FF1, 0x10007FFC);

// Configured, synchronised, echo off, unlocked.
void ready_probe(bench& b, const sim::swd_configuration& config = lpc1768_config) {
    std::string reason;
    ASSERT_TRUE(sim::chip_probe_configure(b.c(), config, reason)) << reason;
    b.ready();
}

} // namespace

TEST(ProbeLink, CommandsWaitForAConfigurationThatFits) {
    bench b(probe_options("LPC1768"));
    b.sync();
    EXPECT_EQ(b.ask("J\r\n"), "J\r\n1\r\n");

    std::string reason;
    sim::swd_configuration wrong_entry = lpc1768_config;
    wrong_entry.iap_entry = 0x0F001FF1;
    EXPECT_FALSE(sim::chip_probe_configure(b.c(), wrong_entry, reason));
    EXPECT_EQ(reason.rfind("IAP entry 0x0F001FF1", 0), 0u) << reason;
    EXPECT_TRUE(b.saw("\"type\":\"swd_config\",\"accepted\":false"));
    EXPECT_EQ(b.ask("J\r\n"), "J\r\n1\r\n");

    EXPECT_TRUE(sim::chip_probe_configure(b.c(), lpc1768_config, reason)) << reason;
    EXPECT_TRUE(b.saw("\"accepted\":true,\"reason\":\"\""));
    EXPECT_TRUE(b.saw("\"osc_khz\":12000"));
    EXPECT_EQ(b.ask("J\r\n"), "J\r\n0\r\n637615927\r\n");
}

TEST(ProbeLink, ConfigurationChecks) {
    struct check_case {
        const char* part;
        sim::swd_configuration config;
        const char* reason; // empty: it fits
    } cases[] = {
        {"LPC845M301JBD48", config_for(0x10000000, 0x0F001FF1, 0x100001FC), ""},
        // The even address of a Thumb entry is the same entry.
        {"LPC1549", config_for(0x02000000, 0x03000204, 0x02002FFC), ""},
        // The boot ROM publishes the entry through a pointer.
        {"LPC1857", config_for(0x10000000, 0, 0x10007FFC, 0x10400100), ""},
        {"LPC1857", config_for(0x10000000, 0, 0x10007FFC, 0x10400104), "IAP entry 0x00000000"},
        {"LPC1768", config_for(0x10000000, 0x1FFF1FF1, 0x10008000), "stack top 0x10008000"},
        {"LPC1768", config_for(0x10000000, 0x1FFF1FF1, 0x10007FFE), "stack top 0x10007FFE"},
        {"LPC1768", config_for(0x20000000, 0x1FFF1FF1, 0x10007FFC), "RAM address a 0x20000008"},
        {"LPC845M301JBD48", config_for(0x10003F80, 0x0F001FF1, 0x100001FC),
         "buffer address 0x10004000"},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.reason);
        bench b(probe_options(c.part));
        std::string reason;
        EXPECT_EQ(sim::chip_probe_configure(b.c(), c.config, reason), *c.reason == '\0');
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
}

// LPC1768 transfers UUencoded lines on its UART; through the probe the data are raw bytes, and
// reply lines end with CR LF even where the UART would end them with CR.
TEST(ProbeLink, RawDataAndCrLfWhateverThePart) {
    sim::chip_options o = probe_options("LPC1768");
    o.no_lf = true;
    bench b(o);
    ready_probe(b);
    const std::string data("\x01\x1b\r\n\xff\x00\x7f?", 8);
    EXPECT_EQ(b.ask("W 268436480 8\r\n"), "0\r\n");
    EXPECT_EQ(b.ask(data), "");
    EXPECT_EQ(b.ask("R 268436480 8\r\n"), "0\r\n" + data);
    EXPECT_FALSE(b.saw("\"type\":\"block\""));
}

TEST(ProbeLink, DebugPortWrites) {
    bench b(probe_options("LPC1768"));
    ready_probe(b);
    // MEMMAP 1: address 0 shows the user's flash (erased) instead of the boot ROM.
    EXPECT_NE(b.ask("R 0 4\r\n"), "0\r\n" + std::string(4, '\xff'));
    EXPECT_EQ(b.ask("Q 1074774080 1\r\n"), "0\r\n");
    EXPECT_TRUE(b.saw("\"type\":\"mapping\",\"value\":1,\"shows\":\"flash\""));
    EXPECT_EQ(b.ask("R 0 4\r\n"), "0\r\n" + std::string(4, '\xff'));
    EXPECT_EQ(b.ask("Q 1074774080 0\r\n"), "0\r\n");
    EXPECT_TRUE(b.saw("\"value\":0,\"shows\":\"boot_rom\""));

    EXPECT_EQ(b.ask("Q 268436480 305419896\r\n"), "0\r\n");
    EXPECT_EQ(b.peek(0x10000400, 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_TRUE(b.saw("\"type\":\"debug_write\",\"address\":268436480,\"value\":305419896"));
    EXPECT_EQ(b.ask("Q 268436482 1\r\n"), "13\r\n");
    EXPECT_EQ(b.ask("Q 268436480\r\n"), "12\r\n");

    bench uart("LPC1768");
    uart.ready();
    EXPECT_EQ(uart.ask("Q 1074774080 1\r\n"), "1\r\n");
}

TEST(ProbeLink, AbortDropsTheCommandOrDataPhase) {
    bench b(probe_options("LPC845M301JBD48"));
    ready_probe(b, config_for(0x10000000, 0x0F001FF1, 0x100001FC));
    EXPECT_EQ(b.ask("W 268436480 8\r\n"), "0\r\n");
    b.host("abc");
    sim::chip_abort(b.c());
    EXPECT_TRUE(b.saw("\"type\":\"abort\""));
    EXPECT_EQ(b.ask("J\r\n"), "0\r\n33874\r\n");

    b.host("N"); // half a command line
    sim::chip_abort(b.c());
    EXPECT_EQ(b.ask("K\r\n"), "0\r\n6\r\n13\r\n");
}
