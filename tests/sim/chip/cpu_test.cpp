// Code started with G in RAM: the mapping register, IAP calls, jumps into flash, runaway code.
// The routines are hand-assembled Thumb; each instruction is commented.
#include "host.h"
#include "images.h"

using namespace sim_test;

namespace {

constexpr uint32_t lpc17_work = 0x10000200;
constexpr uint32_t lpc11_work = 0x10000300;

// LPC17xx style: a 32-bit store of v to the register at r (uses the Thumb-2 MOV.W).
std::vector<uint8_t> store_word_routine(uint32_t r, uint8_t v) {
    std::vector<uint8_t> code = {
        0x02, 0x48,          // ldr   r0, [pc, #8]   ; r, the literal at offset 12
        0x4F, 0xF0, v, 0x01, // mov.w r1, #v
        0x01, 0x60,          // str   r1, [r0]
        0x70, 0x47,          // bx    lr
        0x00, 0x00,          // padding to the literal
    };
    append_word(code, r);
    return code;
}

// LPC11xx style: a byte store of v to the register at r, Cortex-M0 instructions only.
std::vector<uint8_t> store_byte_routine(uint32_t r, uint8_t v) {
    std::vector<uint8_t> code = {
        0x01, 0x48, // ldr  r0, [pc, #4]   ; r, the literal at offset 8
        v,    0x21, // movs r1, #v
        0x01, 0x70, // strb r1, [r0]
        0x70, 0x47, // bx   lr
    };
    append_word(code, r);
    return code;
}

// Calls the IAP entry with {command, a, b, c, 12000} built on the stack; the result table is
// at the stack pointer.
std::vector<uint8_t> iap_routine(uint8_t command, uint32_t entry, uint32_t a, uint32_t b,
                                 uint32_t c) {
    std::vector<uint8_t> code = {
        0x10,    0xB5, // push {r4, lr}
        0x86,    0xB0, // sub  sp, #24
        0x07,    0x4C, // ldr  r4, [pc, #28]  ; the IAP entry at offset 36
        command, 0x20, // movs r0, #command
        0x01,    0x90, // str  r0, [sp, #4]
        0x07,    0x48, // ldr  r0, [pc, #28]  ; a, offset 40
        0x02,    0x90, // str  r0, [sp, #8]
        0x07,    0x48, // ldr  r0, [pc, #28]  ; b, offset 44
        0x03,    0x90, // str  r0, [sp, #12]
        0x07,    0x48, // ldr  r0, [pc, #28]  ; c, offset 48
        0x04,    0x90, // str  r0, [sp, #16]
        0x07,    0x48, // ldr  r0, [pc, #28]  ; 12000, offset 52
        0x05,    0x90, // str  r0, [sp, #20]
        0x69,    0x46, // mov  r1, sp         ; result table
        0x01,    0xA8, // add  r0, sp, #4     ; command table
        0xA0,    0x47, // blx  r4
        0x06,    0xB0, // add  sp, #24
        0x10,    0xBD, // pop  {r4, pc}
    };
    for (uint32_t w : {entry, a, b, c, 12000u})
        append_word(code, w);
    return code;
}

// Loads the stack pointer and the entry from the vector table at t, as a reset does.
std::vector<uint8_t> start_routine(uint32_t t) {
    std::vector<uint8_t> code = {
        0x04, 0x4C,             // ldr r4, [pc, #16] ; t, the literal at offset 20
        0x26, 0x68,             // ldr r6, [r4]      ; the stack pointer
        0x65, 0x68,             // ldr r5, [r4, #4]  ; the entry
        0x30, 0x46,             // mov r0, r6
        0x80, 0xF3, 0x08, 0x88, // msr msp, r0
        0x00, 0xBF,             // nop
        0xBF, 0xF3, 0x6F, 0x8F, // isb
        0xA8, 0x47,             // blx r5
    };
    append_word(code, t);
    return code;
}

// Copies four words from 0x01800100 to d.
std::vector<uint8_t> serial_routine(uint32_t d) {
    std::vector<uint8_t> code = {
        0x04, 0x4A, // ldr   r2, [pc, #16] ; 0x01800100, offset 20
        0x05, 0x49, // ldr   r1, [pc, #20] ; d, offset 24
        0x00, 0x20, // movs  r0, #0
        0x02, 0xE0, // b     test
        0x08, 0xCA, // loop: ldmia r2!, {r3}
        0x08, 0xC1, // stmia r1!, {r3}
        0x40, 0x1C, // adds  r0, r0, #1
        0x04, 0x28, // test: cmp r0, #4
        0xFA, 0xDB, // blt   loop
        0x70, 0x47, // bx    lr
    };
    append_word(code, 0x01800100);
    append_word(code, d);
    return code;
}

uint32_t word_at(bench& b, uint32_t address) {
    auto bytes = b.peek(address, 4);
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

TEST(Cpu, Lpc17xxRoutineSwitchesWhatAddressZeroShows) {
    bench b("LPC1768");
    b.ready();
    EXPECT_EQ(b.ask("I 0 0\r\n").substr(0, 3), "8\r\n") << "the boot ROM at 0";
    EXPECT_EQ(run(b, lpc17_work, store_word_routine(0x400FC040, 1), false), "0\r\n");
    EXPECT_TRUE(b.saw(R"("type":"mapping","value":1,"shows":"flash")"));
    EXPECT_TRUE(b.saw(R"("type":"run","address":268435968,"outcome":"returned")"));
    EXPECT_EQ(b.ask("I 0 0\r\n"), "0\r\n") << "erased flash at 0";
    // The same address with new code: the old translation must not run again.
    EXPECT_EQ(run(b, lpc17_work, store_word_routine(0x400FC040, 0), false), "0\r\n");
    EXPECT_TRUE(b.saw(R"("type":"mapping","value":0,"shows":"boot_rom")"));
    EXPECT_EQ(b.ask("I 0 0\r\n").substr(0, 3), "8\r\n");
    EXPECT_EQ(b.ask("J\r\n"), lines({"0", num(0x26013F37)})) << "the bootloader goes on";
}

TEST(Cpu, Lpc11xxRoutineRunsOnACortexM0) {
    bench b("LPC1114");
    b.ready();
    EXPECT_EQ(run(b, lpc11_work, store_byte_routine(0x40048000, 2), false), "0\r\n");
    EXPECT_TRUE(b.saw(R"("type":"mapping","value":2,"shows":"flash")"));
    EXPECT_EQ(b.ask("I 0 0\r\n"), "0\r\n");
    EXPECT_EQ(run(b, lpc11_work, store_byte_routine(0x40048000, 1), false), "0\r\n");
    EXPECT_TRUE(b.saw(R"("shows":"ram")"));
}

TEST(Cpu, ThumbTwoFaultsOnACortexM0) {
    bench b("LPC1114");
    b.ready();
    EXPECT_EQ(run(b, lpc11_work, store_word_routine(0x40048000, 2), false), "0\r\n");
    EXPECT_TRUE(b.saw(R"("outcome":"hung")"));
    EXPECT_TRUE(b.saw(R"("type":"state","state":"hung")"));
    EXPECT_EQ(b.ask("J\r\n"), "");
    sim::chip_set_pins(b.c(), true, true);
    sim::chip_set_pins(b.c(), false, true);
    EXPECT_EQ(b.ask("?"), "Synchronized\r\n") << "a reset ends the hang";
}

TEST(Cpu, IapCallsReturnTheirResults) {
    struct iap_case {
        uint8_t command;
        std::vector<uint32_t> result;
    };
    const iap_case cases[] = {
        {54, {0, 0x2980002B}},
        {55, {0, 7 << 8 | 0}},
        {99, {1}},
    };
    for (const iap_case& ic : cases) {
        SCOPED_TRACE(int(ic.command));
        bench b("MFA100");
        b.ready();
        EXPECT_EQ(run(b, lpc11_work, iap_routine(ic.command, 0x1FFF1FF1, 0, 0, 0), false), "0\r\n");
        EXPECT_TRUE(b.saw(R"("type":"iap","command":)" + std::to_string(ic.command) +
                          R"(,"status":)" + std::to_string(ic.result[0])));
        // The result table lies at the stack: top of RAM - 32, less the push and the frame.
        uint32_t table = 0x10002000 - 32 - 8 - 24;
        for (size_t i = 0; i < ic.result.size(); ++i)
            EXPECT_EQ(word_at(b, table + 4 * static_cast<uint32_t>(i)), ic.result[i]) << i;
        EXPECT_TRUE(b.saw(R"("outcome":"returned")"));
    }
}

TEST(Cpu, IapReadsTheSerialNumber) {
    bench b("MFA100");
    b.ready();
    auto n = split_lines(b.ask("N\r\n"));
    ASSERT_EQ(n.size(), 5u);
    EXPECT_EQ(run(b, lpc11_work, iap_routine(58, 0x1FFF1FF1, 0, 0, 0), false), "0\r\n");
    uint32_t table = 0x10002000 - 32 - 8 - 24;
    EXPECT_EQ(word_at(b, table), 0u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(num(word_at(b, table + 4 + 4 * i)), n[1 + i]) << i;
}

TEST(Cpu, FlashlessLpc54018RunsRamAtZeroAndStartsItsImageWithT) {
    bench b("LPC54018");
    b.ready();
    EXPECT_EQ(run(b, 0, store_byte_routine(0x00000800, 7), true), "0\r\n");
    EXPECT_TRUE(b.saw(R"("type":"run","address":0,"outcome":"returned")"));
    EXPECT_EQ(b.peek(0x800, 1), std::vector<uint8_t>{7});
    EXPECT_EQ(b.ask("T\r\n"), "0\r\nkorrin-sim application on LPC54018\r\n");
    EXPECT_TRUE(b.saw(R"("type":"state","state":"application")"));
}

TEST(Cpu, IapWritesAndReadsEeprom) {
    bench b("MFA100");
    b.ready();
    auto data = pattern(64, 9);
    load_ram(b, 0x10000400, data, false);
    EXPECT_EQ(run(b, lpc11_work, iap_routine(61, 0x1FFF1FF1, 100, 0x10000400, 64), false), "0\r\n");
    EXPECT_TRUE(b.saw(R"("type":"iap","command":61,"status":0)"));
    EXPECT_EQ(sim::chip_peek(b.c(), sim::store::eeprom, 100, 64), data);
    EXPECT_EQ(sim::chip_peek(b.c(), sim::store::eeprom, 99, 1), std::vector<uint8_t>{0xFF});

    EXPECT_EQ(run(b, lpc11_work, iap_routine(62, 0x1FFF1FF1, 100, 0x10000800, 64), false), "0\r\n");
    EXPECT_EQ(b.peek(0x10000800, 64), data);

    b.forget_events();
    run(b, lpc11_work, iap_routine(61, 0x1FFF1FF1, 4090, 0x10000400, 16), false);
    EXPECT_TRUE(b.saw(R"("type":"iap","command":61,"status":2)")) << "beyond the EEPROM";

    bench none("LPC1114");
    none.ready();
    run(none, lpc11_work, iap_routine(61, 0x1FFF1FF1, 0, 0x10000400, 16), false);
    EXPECT_TRUE(none.saw(R"("type":"iap","command":61,"status":1)")) << "no EEPROM";
}

TEST(Cpu, AJumpIntoFlashStartsTheApplication) {
    bench b("LPC1768");
    std::string error;
    ASSERT_TRUE(sim::chip_load_flash(
        b.c(), write_temp("cpu_app.bin", valid_image(0x10002000, 0x101)), error));
    b.ready();
    run(b, lpc17_work, store_word_routine(0x400FC040, 1), false);
    b.forget_events();
    EXPECT_EQ(run(b, lpc17_work, start_routine(0), false),
              "0\r\nkorrin-sim application on LPC1768\r\n");
    EXPECT_TRUE(b.saw(R"("type":"run","address":268435968,"outcome":"app_start")"));
    EXPECT_TRUE(b.saw(R"("type":"app_start","pc":256,"sp":268443648)"));
    EXPECT_TRUE(b.saw(R"("type":"state","state":"application")"));
    EXPECT_EQ(b.ask("J\r\n"), "J\r\n") << "the application echoes";
}

TEST(Cpu, StartRoutineOnACortexM0PlusPart) {
    bench b("LPC824M201JHI33");
    std::string error;
    ASSERT_TRUE(sim::chip_load_flash(
        b.c(), write_temp("cpu_app8.bin", valid_image(0x10001000, 0x0C1)), error));
    b.ready();
    EXPECT_EQ(run(b, 0x10000300, start_routine(0), true).substr(0, 3), "0\r\n");
    EXPECT_TRUE(b.saw(R"("type":"app_start","pc":192,"sp":268439552)"));
}

TEST(Cpu, SerialNumberRoutineReadsTheUidWords) {
    bench b("LPC54102J512");
    b.ready();
    EXPECT_EQ(run(b, 0x02000300, serial_routine(0x02000400), true), "0\r\n");
    auto uid = b.peek(0x01800100, 16);
    EXPECT_EQ(b.peek(0x02000400, 16), uid);
    EXPECT_NE(uid, std::vector<uint8_t>(16, 0));
}

TEST(Cpu, RunawayCodeHangsTheChip) {
    struct runaway_case {
        std::string_view why;
        std::vector<uint8_t> code;
        std::string_view reason;
    };
    const runaway_case cases[] = {
        {"endless loop", {0xFE, 0xE7 /* b . */, 0x00, 0x00}, "instruction_limit"},
        {"unmapped read",
         {0x00, 0x48, // ldr r0, [pc, #0] ; 0x30000000
          0x00, 0x68, // ldr r0, [r0]
          0x00, 0x00, 0x00, 0x30},
         "UC_ERR_READ_UNMAPPED"},
        {"store to flash",
         {0x01, 0x48, // ldr  r0, [pc, #4] ; 0x00001000, offset 8
          0x00, 0x21, // movs r1, #0
          0x01, 0x60, // str  r1, [r0]
          0x00, 0x00, // padding to the literal
          0x00, 0x10, 0x00, 0x00},
         "UC_ERR_WRITE_PROT"},
    };
    for (const runaway_case& rc : cases) {
        SCOPED_TRACE(rc.why);
        auto o = options_for("LPC1768");
        o.instruction_limit = 200000;
        bench b(o);
        b.ready();
        EXPECT_EQ(run(b, lpc17_work, rc.code, false), "0\r\n");
        EXPECT_TRUE(b.saw(R"("outcome":"hung")"));
        EXPECT_TRUE(b.saw(rc.reason));
        EXPECT_EQ(b.ask("J\r\n"), "");
    }
}

TEST(Cpu, IapEntryOfLpc18xxIsStoredInTheBootRom) {
    bench b("LPC1857");
    b.ready();
    uint32_t entry = word_at(b, 0x10400100);
    EXPECT_EQ(entry & 1u, 1u);
    EXPECT_EQ(run(b, 0x10000300, iap_routine(54, entry, 0, 0, 0), false), "0\r\n");
    uint32_t table = 0x10008000 - 32 - 8 - 24;
    EXPECT_EQ(word_at(b, table + 4), 0xF001D830u);
    EXPECT_EQ(word_at(b, table + 8), 0u);
}
