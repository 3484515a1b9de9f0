// A UUencoded bootloader that paces the host with XOFF and XON: what the host sends between them
// is lost on the target, so a program and verify succeed only when the host holds its lines.
// With the larger copies the host sends each line's first bytes before the echo of the line
// before it has come, so a pause after every line shows that no more than the bootloader's FIFO
// holds ever follows its XOFF.
#include "program_e2e.h"

#include "KorrinSpeed.h"

namespace korrin_e2e {
namespace {

struct flow_case {
    const char* name;
    const char* pause_share; // of the data lines after which the target pauses the host
    bool large_copies;       // kr_speed_configure: lines sent one behind the other
};

class FlowControl : public program_session, public ::testing::WithParamInterface<flow_case> {
protected:
    void TearDown() override {
        kr_speed_configure(0);
        program_session::TearDown();
    }
};

TEST_P(FlowControl, ProgramAndVerifyOf64KbHoldBetweenXoffAndXon) {
    start(lpc1768, {"--flow-control", GetParam().pause_share, "--seed", "17", "--realtime"});
    kr_speed_configure(GetParam().large_copies ? 1 : 0);
    memory_bytes image;
    put_bytes(image, 0, random_bytes(64 * 1024, 17));
    const std::string file = hex(image);
    kr_status_record* record = program(file);
    ASSERT_EQ(record->status, 1) << record->message;
    expect_flash(lpc1768, expected_window(lpc1768, image, {}));
    record = kr_verify(file.c_str(), 1, nullptr, 0);
    EXPECT_EQ(record->status, 1) << record->message;
    // The target reports at each XON how many bytes it lost while it was busy.
    int pauses = 0;
    for (const std::string& event : sim->events()) {
        if (event.find("\"xon\"") == std::string::npos)
            continue;
        ++pauses;
        EXPECT_NE(event.find("\"lost\":0"), std::string::npos) << event;
    }
    EXPECT_GT(pauses, 0) << "the target never paused";
}

INSTANTIATE_TEST_SUITE_P(Writes, FlowControl,
                         ::testing::Values(flow_case{"LineByLine", "0.3", false},
                                           flow_case{"OneBehindTheOther", "0.3", true},
                                           flow_case{"OneBehindTheOtherPausedAfterEach", "1",
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korrin_e2e
