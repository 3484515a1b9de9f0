// Reads below address 512 and blank checks of sector 0 on an LPC17xx: korrin-sim shows the boot
// ROM at address 0 while its bootloader runs, so these only see the user's flash when the
// mapping routine has really run on the target.
#include "e2e_support.h"

namespace korrin_e2e {
namespace {

class Mapping : public host_session {
protected:
    // Flash holds four words at 0x100; the rest of sector 0 is erased, so there is no valid code
    // and the part starts in its bootloader.
    void SetUp() override {
        host_session::SetUp();
        hex = dir.path / "low.hex";
        write_hex_words(hex, 0x100, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
    }

    // Indexes of the events that show what address 0 shows, and of the commands, in one list.
    static std::vector<std::string> timeline(const sim_process& sim) {
        std::vector<std::string> steps;
        for (const std::string& event : sim.events()) {
            std::string type = field(event, "type");
            if (type == "mapping")
                steps.push_back("shows " + field(event, "shows"));
            else if (type == "command" && field(event, "line").rfind("U ", 0) != 0)
                steps.push_back(field(event, "line"));
        }
        return steps;
    }

    std::filesystem::path hex;
};

TEST_F(Mapping, ReadBelow512SeesTheUserFlash) {
    sim_process sim({"--part", "LPC1768", "--flash", hex.string()});
    ASSERT_EQ(connect(sim, {})->status, 1);
    kr_status_record* record = kr_verify(hex.c_str(), 0, nullptr, 0);
    EXPECT_EQ(record->status, 1) << record->message;

    std::vector<std::string> steps = timeline(sim);
    auto flash = std::find(steps.begin(), steps.end(), "shows flash");
    ASSERT_NE(flash, steps.end());
    auto read = std::find_if(flash, steps.end(),
                             [](const std::string& s) { return s.rfind("R 0 ", 0) == 0; });
    ASSERT_NE(read, steps.end());
    EXPECT_NE(std::find(read, steps.end(), "shows boot_rom"), steps.end());
    EXPECT_TRUE(logged("debug> Unmapping bootloader vectors (LPC17xx)\n"));
    EXPECT_TRUE(logged("debug> Mapping bootloader vectors back (LPC17xx)\n"));
}

TEST_F(Mapping, BlankCheckOfSectorZeroSeesTheUserFlash) {
    sim_process sim({"--part", "LPC1768", "--flash", hex.string()});
    ASSERT_EQ(connect(sim, {})->status, 1);
    kr_status_record* record = kr_blank_check(0, 0xFFF);
    EXPECT_EQ(record->status, 3) << record->message;
    EXPECT_EQ(record->result_data[0], 0x00);
    EXPECT_EQ(record->result_data[1], 0x01);
    EXPECT_EQ(record->result_data[2], 0x00);

    std::vector<std::string> steps = timeline(sim);
    auto check = std::find(steps.begin(), steps.end(), "I 0 0");
    ASSERT_NE(check, steps.end());
    EXPECT_NE(std::find(steps.begin(), check, "shows flash"), check);
    EXPECT_NE(std::find(check, steps.end(), "shows boot_rom"), steps.end());

    // Sector 1 is checked as it is, without switching the mapping.
    size_t mappings = events_of_type(sim, "mapping").size();
    EXPECT_EQ(kr_blank_check(0x1000, 0x1FFF)->status, 2);
    EXPECT_EQ(events_of_type(sim, "mapping").size(), mappings);
}

} // namespace
} // namespace korrin_e2e
