// kr_image_check_sectors against korrin-sim: the flash the simulator starts with differs from
// what a job leaves in planted ways, one per sector, and each check of the chain must judge every
// sector alike and name the same first address, whichever check the part and the session allow.
#include "KorrinFast.h"
#include "KorrinImage.h"
#include "KorrinReport.h"
#include "memory_e2e_support.h"

namespace korrin_e2e {
namespace {

struct method_case {
    const char* name;
    const char* part;
    int device_id;
    int linefeed_flags;
    uint32_t sector_size;
    bool fast;
    int options;
    int method; // what judges every sector
};

void PrintTo(const method_case& c, std::ostream* out) {
    *out << c.name;
}

// The planted states, by sector: 0 the valid-code checksum word changed, 1 one byte in the middle
// changed, 2 erased where it must hold data, 3 right, 4 erased as it must be.
enum planted { checksum_word, middle_byte, erased, right, blank };
constexpr int sector_count = 5;

class SectorChecks : public host_session, public ::testing::WithParamInterface<method_case> {
protected:
    std::vector<uint8_t> expected_window() {
        const method_case& c = GetParam();
        std::vector<uint8_t> pattern(4 * c.sector_size);
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>((i * 7 + 1) % 255);
        const kr_image_segment segment{0, static_cast<uint32_t>(pattern.size()), pattern.data()};
        const kr_status_record* layout = kr_image_layout();
        std::vector<uint8_t> window(result_u32(layout, 4));
        const kr_status_record* made =
            kr_image_contents(nullptr, &segment, 1, nullptr, 0, 0, 0, 0, 0, window.data(),
                              static_cast<uint32_t>(window.size()), nullptr, 0);
        EXPECT_EQ(made->status, 1) << made->message;
        return window;
    }
};

TEST_P(SectorChecks, EveryCheckNamesThePlantedDifferences) {
    const method_case& c = GetParam();
    const uint32_t size = c.sector_size;
    // The job's bytes are known only once the part is selected: a first simulator tells them.
    std::vector<uint8_t> window;
    {
        sim_process probe({"--part", c.part});
        connect_options options;
        options.device_id = c.device_id;
        options.linefeed_flags = c.linefeed_flags;
        ASSERT_EQ(connect(probe, options)->status, 1);
        window = expected_window();
        kr_disconnect();
    }
    ASSERT_GE(window.size(), sector_count * size);
    memory_bytes flash;
    for (uint32_t a = 0; a < 4 * size; ++a)
        flash[a] = window[a];
    flash[0x1C] ^= 0x5A;
    const uint32_t middle = size + size / 2 + 3;
    flash[middle] ^= 0x01;
    for (uint32_t a = 2 * size; a < 3 * size; ++a)
        flash.erase(a);
    sim_process sim({"--part", c.part, "--flash", write_hex(dir.path / "flash.hex", flash)});
    connect_options options;
    options.device_id = c.device_id;
    options.linefeed_flags = c.linefeed_flags;
    ASSERT_EQ(connect(sim, options)->status, 1);
    kr_fast_configure(c.fast ? 1 : 0, 0);

    kr_sector_check checks[sector_count] = {};
    for (int i = 0; i < sector_count; ++i)
        checks[i].sector = static_cast<uint32_t>(i);
    const kr_status_record* record =
        kr_image_check_sectors(window.data(), static_cast<uint32_t>(window.size()), checks,
                               sector_count, c.options, nullptr, 0);
    EXPECT_EQ(record->status, -17);
    EXPECT_STREQ(record->message, "Error verifying. There is a difference in the Hex file value "
                                  "and the stored value. (address 0x0000001C)");
    const kr_failure_report* failure = kr_report_failure();
    EXPECT_EQ(failure->kind, KR_FAILURE_DIFFERENCE);
    EXPECT_EQ(failure->has_address, 1);
    EXPECT_EQ(failure->address, 0x1Cu);

    struct verdict {
        int outcome;
        uint32_t address;
    };
    const verdict want[sector_count] = {
        {KR_SECTOR_DIFFERS, 0x1C}, {KR_SECTOR_DIFFERS, middle}, {KR_SECTOR_DIFFERS, 2 * size},
        {KR_SECTOR_MATCHES, 0},    {KR_SECTOR_MATCHES, 0},
    };
    for (int i = 0; i < sector_count; ++i) {
        SCOPED_TRACE("sector " + std::to_string(i));
        EXPECT_EQ(checks[i].outcome, want[i].outcome);
        EXPECT_EQ(checks[i].address, want[i].address);
        EXPECT_EQ(checks[i].method, c.method);
    }
    const std::vector<std::string> lines = commands(sim);
    const bool asked_crc = std::any_of(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.rfind("S ", 0) == 0; });
    EXPECT_EQ(asked_crc, c.method == KR_CHECK_ROM_CRC);
    if (c.fast) {
        EXPECT_EQ(kr_fast_report()->status, 1) << kr_fast_report()->message;
    }
    kr_fast_configure(0, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SectorChecks,
    ::testing::Values(
        method_case{"LoaderCrcOnLpc1768", "LPC1768", 2008, 3, 0x1000, true, 0, KR_CHECK_LOADER_CRC},
        method_case{"LoaderCrcOnLpc824", "LPC824M201JHI33", 20007, 4, 0x400, true, 0,
                    KR_CHECK_LOADER_CRC},
        method_case{"RomCrcOnLpc824", "LPC824M201JHI33", 20007, 4, 0x400, false, 0,
                    KR_CHECK_ROM_CRC},
        method_case{"LoaderReadBackOnLpc1768", "LPC1768", 2008, 3, 0x1000, true,
                    KR_CHECK_READ_BACK_ONLY, KR_CHECK_LOADER_READ_BACK},
        method_case{"ReadBackOnLpc1768", "LPC1768", 2008, 3, 0x1000, false, 0, KR_CHECK_READ_BACK},
        method_case{"ReadBackOnLpc824WithoutItsCrc", "LPC824M201JHI33", 20007, 4, 0x400, false,
                    KR_CHECK_WITHOUT_ROM_CRC, KR_CHECK_READ_BACK}),
    [](const ::testing::TestParamInfo<method_case>& info) { return std::string(info.param.name); });

class SectorCheckCalls : public host_session {};

// Stopping at the first difference leaves the rest unjudged; a sector the bank lacks, a window
// the caller's bytes do not cover and a missing connection are refused before anything is sent.
TEST_F(SectorCheckCalls, StopsAtTheFirstDifferenceAndRefusesWhatItCannotCheck) {
    std::vector<uint8_t> window(512 * 1024, 0xFF);
    kr_sector_check checks[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    EXPECT_EQ(kr_image_check_sectors(window.data(), static_cast<uint32_t>(window.size()), checks, 3,
                                     0, nullptr, 0)
                  ->status,
              -7);
    memory_bytes flash;
    flash[0x1004] = 0x12;
    sim_process sim({"--part", "LPC1768", "--flash", write_hex(dir.path / "flash.hex", flash)});
    ASSERT_EQ(connect(sim, {})->status, 1);
    const kr_status_record* record =
        kr_image_check_sectors(window.data(), static_cast<uint32_t>(window.size()), checks, 3,
                               KR_CHECK_STOP_AT_DIFFERENCE, nullptr, 0);
    EXPECT_EQ(record->status, -17);
    EXPECT_EQ(checks[0].outcome, KR_SECTOR_MATCHES);
    EXPECT_EQ(checks[1].outcome, KR_SECTOR_DIFFERS);
    EXPECT_EQ(checks[1].address, 0x1004u);
    EXPECT_EQ(checks[2].outcome, KR_SECTOR_NOT_CHECKED);
    EXPECT_EQ(checks[2].method, KR_CHECK_NONE);

    kr_sector_check beyond = {30, 0, 0, 0};
    EXPECT_EQ(kr_image_check_sectors(window.data(), static_cast<uint32_t>(window.size()), &beyond,
                                     1, 0, nullptr, 0)
                  ->status,
              -5);
    EXPECT_EQ(kr_image_check_sectors(window.data(), 4096, checks, 1, 0, nullptr, 0)->status, -5);
}

// LPC802's boot code lies in the top of sector 15, which the window cuts at 0x3E00: no CRC can
// judge that sector, so it is read back as far as the window reaches, while the whole sector
// below it goes to "S".
TEST_F(SectorCheckCalls, ASectorTheWindowCutsIsReadBackAsFarAsTheWindowReaches) {
    memory_bytes flash;
    put_pattern(flash, 0x3800, 0x600, 5);
    std::vector<uint8_t> window = bytes_of(flash, 0, 0x3E00);
    flash[0x3D10] ^= 0x20;
    sim_process sim(
        {"--part", "LPC802M001JDH20", "--flash", write_hex(dir.path / "flash.hex", flash)});
    connect_options options;
    options.device_id = 20021;
    options.linefeed_flags = 4;
    ASSERT_EQ(connect(sim, options)->status, 1);
    ASSERT_EQ(result_u32(kr_image_layout(), 4), 0x3E00u);
    kr_sector_check checks[2] = {{14, 0, 0, 0}, {15, 0, 0, 0}};
    EXPECT_EQ(kr_image_check_sectors(window.data(), static_cast<uint32_t>(window.size()), checks, 2,
                                     0, nullptr, 0)
                  ->status,
              -17);
    EXPECT_EQ(checks[0].outcome, KR_SECTOR_MATCHES);
    EXPECT_EQ(checks[0].method, KR_CHECK_ROM_CRC);
    EXPECT_EQ(checks[1].outcome, KR_SECTOR_DIFFERS);
    EXPECT_EQ(checks[1].method, KR_CHECK_READ_BACK);
    EXPECT_EQ(checks[1].address, 0x3D10u);
}

} // namespace
} // namespace korrin_e2e
