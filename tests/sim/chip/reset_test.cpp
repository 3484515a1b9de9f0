// Reset and the ISP pin, the CRP word read at reset, and the built-in user application.
#include "bench.h"
#include "images.h"
#include "uu.h"

using namespace sim_test;

namespace {

// A part with valid user code in flash: its reset vector 0x101, its stack 0x10002000.
void load_valid_code(bench& b, const std::string& name, uint32_t crp_word = 0xFFFFFFFF) {
    auto image = valid_image(0x10002000, 0x101);
    put_word(image, 0x2FC, crp_word);
    std::string error;
    ASSERT_TRUE(sim::chip_load_flash(b.c(), write_temp(name, image), error)) << error;
}

void reset(bench& b, bool isp_low) {
    sim::chip_set_pins(b.c(), true, isp_low);
    sim::chip_set_pins(b.c(), false, isp_low);
}

} // namespace

TEST(Reset, RstLowHoldsTheChipSilent) {
    bench b("LPC1768");
    sim::chip_set_pins(b.c(), true, true);
    EXPECT_TRUE(b.saw(R"("type":"state","state":"reset")"));
    EXPECT_EQ(b.ask("?"), "");
    sim::chip_set_pins(b.c(), false, true);
    EXPECT_TRUE(b.saw(R"("type":"state","state":"bootloader","reason":"rst_released_isp_low")"));
    EXPECT_EQ(b.ask("?"), "Synchronized\r\n");
}

TEST(Reset, ResetForgetsTheSession) {
    bench b("LPC1768");
    b.ready();
    b.ask("P 1 1\r\n");
    b.ask("B 57600 1\r\n");
    reset(b, true);
    EXPECT_EQ(sim::chip_baud(b.c()), 0u);
    b.sync();
    EXPECT_EQ(b.ask("K\r\n"), "K\r\n0\r\n1\r\n4\r\n") << "echo is on again";
    b.ask("A 0\r\n");
    EXPECT_EQ(b.ask("E 1 1\r\n"), "15\r\n") << "locked again";
    b.ask("U 23130\r\n");
    EXPECT_EQ(b.ask("E 1 1\r\n"), "9\r\n") << "nothing prepared";
}

TEST(Reset, TheIspPinAndValidCodeChooseWhatRuns) {
    bench b("LPC1768");
    reset(b, false);
    EXPECT_EQ(b.ask("?"), "Synchronized\r\n") << "no valid code: the bootloader";

    b.forget_events();
    load_valid_code(b, "reset_valid.bin"); // a power cycle, with the ISP pin still high
    EXPECT_TRUE(b.saw(R"("type":"app_start","pc":257,"sp":268443648)"));
    EXPECT_TRUE(b.saw(R"("type":"state","state":"application")"));
    EXPECT_EQ(sim::chip_baud(b.c()), 115200u);
    EXPECT_EQ(b.take(), "korrin-sim application on LPC1768\r\n");
    reset(b, true);
    EXPECT_EQ(b.ask("?"), "Synchronized\r\n");
}

TEST(Reset, TheApplicationEchoesAndEntersTheBootloaderOnItsCommand) {
    auto o = options_for("LPC1114");
    o.app_baud = 9600;
    o.app_command = "BOOT\n";
    bench b(o);
    load_valid_code(b, "app_command.bin");
    reset(b, false);
    b.take();
    b.baud = 9600;
    EXPECT_EQ(b.ask("hello BOO"), "hello BOO");
    EXPECT_EQ(b.ask("T\n"), "T\n.");
    EXPECT_TRUE(b.saw(R"("type":"state","state":"bootloader","reason":"app_command")"));
    EXPECT_EQ(sim::chip_baud(b.c()), 0u);
    b.baud = 115200;
    EXPECT_EQ(b.ask("?"), "Synchronized\r\n");

    // At another rate the application sees garbage, not its command.
    reset(b, false);
    b.take();
    std::string echo = b.ask("BOOT\n");
    EXPECT_EQ(echo.size(), 5u);
    EXPECT_EQ(echo.find('.'), std::string::npos);
    EXPECT_TRUE(b.saw(R"("state":"application")"));
}

TEST(Reset, CrpWordIsReadAtReset) {
    struct crp_boot_case {
        uint32_t word;
        bool valid_code;
        bool isp_low;
        std::string_view runs; // what answers after the reset
    };
    const crp_boot_case cases[] = {
        {0x43218765, true, true, "application"}, // CRP3: the ISP pin is not sampled
        {0x43218765, false, true, "silent"},     // and the bootloader never starts
        {0x4E697370, true, true, "application"}, // NO_ISP
        {0x4E697370, false, true, "bootloader"}, {0x12345678, true, true, "bootloader"},
    };
    for (const crp_boot_case& cc : cases) {
        SCOPED_TRACE(cc.word);
        bench b("LPC1768");
        auto image =
            cc.valid_code ? valid_image(0x10002000, 0x101) : std::vector<uint8_t>(1024, 0xFF);
        put_word(image, 0x2FC, cc.word);
        std::string error;
        ASSERT_TRUE(sim::chip_load_flash(b.c(), write_temp("crp_boot.bin", image), error));
        b.forget_events();
        reset(b, cc.isp_low);
        EXPECT_TRUE(b.saw(std::string(R"("state":")") + std::string(cc.runs) + "\""));
        if (cc.runs == "bootloader") {
            EXPECT_EQ(b.ask("?"), "Synchronized\r\n");
        } else if (cc.runs == "silent") {
            EXPECT_EQ(b.ask("?"), "");
        }
    }
}

TEST(Reset, CrpProgrammedThroughTheBootloaderTakesEffectAtTheNextReset) {
    bench b("LPC1114");
    b.ready();
    std::vector<uint8_t> sector(256, 0xFF);
    put_word(sector, 0x2FC - 0x200, 0x12345678);
    ASSERT_EQ(b.ask("W 268436224 256\r\n"), "0\r\n");
    ASSERT_EQ(b.ask(uu_blocks(sector)[0]), "OK\r\n");
    b.ask("P 0 0\r\n");
    ASSERT_EQ(b.ask("C 512 268436224 256\r\n"), "0\r\n");
    EXPECT_EQ(b.ask("R 768 4\r\n").substr(0, 3), "0\r\n") << "not yet protected";
    b.ask("OK\r\n");
    reset(b, true);
    b.ready();
    EXPECT_EQ(b.ask("R 768 4\r\n"), "19\r\n");
}

TEST(Reset, ApplicationCommandUnderCrp3KeepsTheApplication) {
    bench b("LPC1768");
    load_valid_code(b, "crp3_app.bin", 0x43218765);
    reset(b, true);
    b.take();
    EXPECT_EQ(b.ask("ISP\r"), "ISP\r.");
    EXPECT_EQ(b.ask("?"), "?") << "still the application, echoing";
}

TEST(Reset, GoToFlashStartsTheApplication) {
    bench b("LPC1768");
    b.ready();
    b.forget_events();
    EXPECT_EQ(b.ask("G 0 T\r\n"), "0\r\nkorrin-sim application on LPC1768\r\n");
    EXPECT_TRUE(b.saw(R"("type":"app_start","pc":0,"sp":268468192)"));
    EXPECT_EQ(b.ask("x"), "x");
}

TEST(Reset, GoChecksItsParameters) {
    bench b("LPC1768");
    b.sync();
    b.ask("A 0\r\n");
    EXPECT_EQ(b.ask("G 0 T\r\n"), "15\r\n");
    b.ask("U 23130\r\n");
    EXPECT_EQ(b.ask("G 0 A\r\n"), "12\r\n") << "no ARM mode on Cortex-M";
    EXPECT_EQ(b.ask("G 0\r\n"), "12\r\n");
    EXPECT_EQ(b.ask("G 0 X\r\n"), "12\r\n");
    EXPECT_EQ(b.ask("G 2 T\r\n"), "13\r\n");
    EXPECT_EQ(b.ask("G 1073741824 T\r\n"), "14\r\n");
}

TEST(Reset, TwoBankPartBootsFromItsActiveBank) {
    bench b("LPC1857");
    auto image = valid_image(0x10002000, 0x1B000101);
    std::string hex;
    // Intel HEX for bank B: an extended linear address record, then the vector table.
    hex += ":020000041B00DF\n";
    for (size_t i = 0; i < 32; i += 16) {
        char rec[64];
        uint8_t sum = static_cast<uint8_t>(16 + (i >> 8) + (i & 0xFF));
        std::string data;
        for (size_t k = 0; k < 16; ++k) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02X", image[i + k]);
            data += byte;
            sum = static_cast<uint8_t>(sum + image[i + k]);
        }
        std::snprintf(rec, sizeof rec, ":10%04X00%s%02X\n", static_cast<unsigned>(i), data.c_str(),
                      static_cast<uint8_t>(0x100 - sum) & 0xFF);
        hex += rec;
    }
    hex += ":00000001FF\n";
    std::string error;
    ASSERT_TRUE(sim::chip_load_flash(b.c(), write_temp("bank_b.hex", hex), error)) << error;
    EXPECT_EQ(b.peek(0x1B000000, 32), std::vector<uint8_t>(image.begin(), image.begin() + 32));
    reset(b, false);
    EXPECT_FALSE(b.saw(R"("type":"app_start")")) << "bank A is the boot bank";
    b.ready();
    EXPECT_EQ(b.ask("S 1\r\n"), "0\r\n");
    reset(b, false);
    EXPECT_TRUE(b.saw(R"("type":"app_start","pc":452985089,"sp":268443648)"));
}
