// Code started by G that keeps running and drives the ISP UART: echo, divisor changes at the
// rate the divisors give, the receive buffer's overrun, IAP flash calls and the reset request.
#include "ram_program.h"

using namespace sim_test;

namespace {

const program_target lpc1768{"LPC1768", 0x4000C000, 0, 0x1FFF1FF1, false};
const program_target lpc1114{"LPC1114", 0x40008000, 0, 0x1FFF1FF1, false};
const program_target lpc824{"LPC824", 0x40064000, 1, 0x1FFF1FF1, true};
const program_target lpc845{"LPC845", 0x40064000, 1, 0x0F001FF1, true};

class RamCode : public ::testing::TestWithParam<program_target> {
protected:
    void SetUp() override {
        if (test_program().empty())
            GTEST_SKIP() << "no cross compiler: the UART test program was not built";
    }
};

TEST_P(RamCode, EchoesWhatTheUartReceives) {
    bench b(GetParam().part);
    start_program(b, GetParam());
    EXPECT_EQ(b.ask("hello"), "hello");
    EXPECT_EQ(b.ask("again\r\n"), "again\r\n");
    EXPECT_TRUE(b.saw(R"("state":"ram_code")"));
}

INSTANTIATE_TEST_SUITE_P(Families, RamCode, ::testing::Values(lpc1768, lpc1114, lpc824, lpc845),
                         [](const auto& info) { return std::string(info.param.part); });

} // namespace
