#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/isp_fixture.h"
#include "KorrinARMCortex.h"
#include "frame/session.h"
#include "frame/status.h"

namespace korrin {
namespace {

using korrin_test::scripted_transport;

struct progress_log {
    std::vector<std::pair<int, intptr_t>> calls;
    int cancel_at_call = -1; // the call (from 0) that answers 0
};

int record_progress(int event, intptr_t value, int extra, intptr_t user) {
    auto* log = reinterpret_cast<progress_log*>(user);
    EXPECT_EQ(extra, 0);
    log->calls.emplace_back(event, value);
    return static_cast<int>(log->calls.size()) - 1 == log->cancel_at_call ? 0 : 1;
}

class Erase : public korrin_test::isp_test {
protected:
    std::string write_file(const std::string& name, const std::string& text) {
        const std::filesystem::path path = dir.path / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    kr_status_record* erase_flagged(std::initializer_list<int> sectors) {
        blocks.fill(0);
        for (int s : sectors)
            blocks[static_cast<size_t>(s)] = 1;
        return kr_erase(0, blocks.data(), 0, record_progress, user(), nullptr);
    }
    intptr_t user() { return reinterpret_cast<intptr_t>(&progress); }

    std::array<int, 128> blocks{};
    progress_log progress;
};

TEST_F(Erase, FlaggedSectorIsPreparedAndErasedAfterItsProgressEvent) {
    target.expect({{"U 23130", "0\r"}, {"P 16 16", "0\r"}, {"E 16 16", "0\r"}});
    korrin::set_message("before");
    kr_status_record* r = erase_flagged({16});
    EXPECT_EQ(r->status, 1);
    EXPECT_STREQ(r->message, "before");
    EXPECT_TRUE(target.script_done());
    EXPECT_TRUE(target.unexpected.empty());
    EXPECT_EQ(progress.calls, (std::vector<std::pair<int, intptr_t>>{{1, 16}}));
}

// The bank's sectors that hold a record's first or last byte are flagged, the host sees the flags
// and exactly those sectors are erased; records that write nothing in flash flag nothing.
TEST_F(Erase, HexFileFlagsTheSectorsItsRecordsTouch) {
    struct hex_case {
        const char* what;
        std::string hex;
        std::vector<int> sectors;
    };
    const hex_case cases[] = {
        {"16 bytes at 0x1FF8 cross from sector 1 into sector 2",
         ":10"
         "1FF8"
         "00"
         "000102030405060708090A0B0C0D0E0F"
         "61\r\n:00000001FF\r\n",
         {1, 2}},
        {"extended linear base 0x0001: 0x00018000 is in sector 17",
         ":020000040001F9\n:04800000DEADBEEF44\n:00000001FF\n",
         {17}},
        {"extended segment base 0x1000 x 16: 0x00010000 is sector 16",
         ":020000021000EC\n:0400000001020304F2\n:00000001FF\n",
         {16}},
        {"a record with no data at the start of sector 3 touches nothing",
         ":00300000D0\n:0420000001020304D2\n:00000001FF\n",
         {2}},
        {"a record ending past 0xFFFFFFFF does not wrap to sector 0",
         ":02000004FFFFFC\n:04FFFE00AABBCCDDF1\n:020000040000FA\n:0410000001020304E2\n"
         ":00000001FF\n",
         {1}},
        {"records after the end-of-file record are not read",
         ":0440000001020304B2\n:00000001FF\n:0420000001020304D2\n",
         {4}},
    };
    for (const hex_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_transport t;
        std::vector<scripted_transport::exchange> script;
        for (int s : c.sectors) {
            const std::string n = std::to_string(s);
            script.push_back({"U 23130", "0\r"});
            script.push_back({"P " + n + " " + n, "0\r"});
            script.push_back({"E " + n + " " + n, "0\r"});
        }
        t.expect(script);
        blocks.fill(7); // whatever the host left there is cleared
        const std::string path = write_file("image.hex", c.hex);
        progress.calls.clear();
        EXPECT_EQ(kr_erase(-2, blocks.data(), 0, record_progress, user(), path.c_str())->status, 1);
        std::array<int, 128> expected{};
        for (int s : c.sectors)
            expected[static_cast<size_t>(s)] = 1;
        EXPECT_EQ(blocks, expected);
        EXPECT_TRUE(t.script_done());
        EXPECT_TRUE(t.unexpected.empty());
        EXPECT_EQ(progress.calls.size(), c.sectors.size());
    }
}

// Each refusal comes before anything is sent, so the connection stays as it was.
TEST_F(Erase, RefusalsBeforeAnyCommand) {
    const std::string ram_only =
        write_file("ram.hex", ":020000041000EA\n:0400000001020304F2\n:00000001FF\n");
    const std::string bad_checksum =
        write_file("checksum.hex", ":0440000001020304B2\n:0420000001020304D3\n:00000001FF\n");
    const std::string truncated = write_file("truncated.hex", ":0440000001020304B2\n:04200000");
    const std::string empty = write_file("empty.hex", "");
    const std::string binary = write_file("binary.hex", std::string("\x00\x01\xFF\x80:", 5));
    const std::string missing = (dir.path / "missing.hex").string();
    const std::string directory = dir.path.string();
    struct refusal {
        const char* what;
        int device_id;
        int mode;
        std::vector<int> sectors;
        const char* hex_file;
        int status;
        std::string message;
    };
    const std::string nothing = "Invalid value or command sent. Please try the operation "
                                "again. (nothing to erase)";
    const std::string unopened = "Unable to open Hex file. Reselect the Hex file.";
    const refusal cases[] = {
        {"LPC1766 has 22 sectors",
         2007,
         0,
         {3, 25},
         nullptr,
         -16,
         "Device does not support operation. (erasing block 25)"},
        {"sector 127 on LPC1768",
         2008,
         0,
         {127},
         nullptr,
         -16,
         "Device does not support operation. (erasing block 127)"},
        {"nothing flagged", 2008, 0, {}, nullptr, -5, nothing},
        {"HEX file with RAM data only", 2008, -2, {}, ram_only.c_str(), -5, nothing},
        {"empty HEX file",
         2008,
         -2,
         {},
         empty.c_str(),
         -15,
         "Unable to open Hex file. Invalid Hex file: no records."},
        {"binary file",
         2008,
         -2,
         {},
         binary.c_str(),
         -15,
         "Unable to open Hex file. Invalid Hex file: line 1: does not start with ':'."},
        {"a record with a wrong checksum",
         2008,
         -2,
         {},
         bad_checksum.c_str(),
         -15,
         "Unable to open Hex file. Invalid Hex file: line 2: checksum D3, the record's bytes "
         "need D2."},
        {"a file cut short",
         2008,
         -2,
         {},
         truncated.c_str(),
         -15,
         "Unable to open Hex file. Invalid Hex file: line 2: too short for a record."},
        {"missing HEX file", 2008, -2, {}, missing.c_str(), -15, unopened},
        {"a directory as HEX file", 2008, -2, {}, directory.c_str(), -15, unopened},
        {"no HEX file name", 2008, -2, {}, nullptr, -15, unopened},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_transport t;
        use_device(c.device_id);
        blocks.fill(0);
        for (int s : c.sectors)
            blocks[static_cast<size_t>(s)] = 1;
        kr_status_record* r = kr_erase(c.mode, blocks.data(), 0, nullptr, 0, c.hex_file);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(std::string(r->message), c.message);
        EXPECT_TRUE(t.written.empty());
    }
}

TEST_F(Erase, NoDeviceOrNoArrayIsRefused) {
    kr_status_record* r = kr_erase(0, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(r->status, -5);
    korrin::library_session().target.layout = nullptr; // as before the first selection
    for (int mode : {-3, -2, 0}) {
        r = kr_erase(mode, blocks.data(), 0, nullptr, 0, nullptr);
        EXPECT_EQ(r->status, -16);
        EXPECT_STREQ(r->message, "Device does not support operation. (no flash memory)");
    }
    r = kr_erase_pages(nullptr, 0, nullptr, 0);
    EXPECT_STREQ(r->message, "Device does not support operation. (no flash memory)");
    EXPECT_TRUE(target.written.empty());
}

// Where the boot code's area lies inside flash (LPC802 from 0x3E00 in sector 15, LPC804 from
// 0x7E00 in sector 31) the whole-device erase erases the sectors below that sector and then its
// pages below the area; the LPC8N04's area lies above its 30 KB, so all of its sectors go.
TEST_F(Erase, WholeDeviceKeepsAwayFromTheBootCodesArea) {
    struct boot_area_case {
        int device_id;
        int sectors;                 // whole sectors erased: 0 to sectors - 1
        int first_page, last_page;   // pages of the next sector erased one by one; -1: none
        const char* page_erase_note; // the log line, when pages are erased
    };
    const boot_area_case cases[] = {
        {20021, 15, 240, 247, "BootROM is in flash, sector at 0x00003C00 needs to be page-erased"},
        {20026, 31, 496, 503, "BootROM is in flash, sector at 0x00007C00 needs to be page-erased"},
        {20029, 30, -1, -1, nullptr},
    };
    for (const boot_area_case& c : cases) {
        SCOPED_TRACE(c.device_id);
        use_device(c.device_id);
        const std::string last = std::to_string(c.sectors - 1);
        std::vector<scripted_transport::exchange> script = {
            {"U 23130", "0\r"}, {"P 0 " + last, "0\r"}, {"E 0 " + last, "0\r"}};
        for (int page = c.first_page; page >= 0 && page <= c.last_page; ++page) {
            const std::string n = std::to_string(page);
            script.push_back({"U 23130", "0\r"});
            script.push_back({"P 0 " + std::to_string(c.sectors), "0\r"});
            script.push_back({"X " + n + " " + n, "0\r"});
        }
        target.expect(script);
        progress.calls.clear();
        EXPECT_EQ(kr_erase(-3, nullptr, 0, record_progress, user(), nullptr)->status, 1);
        EXPECT_TRUE(target.script_done());
        EXPECT_TRUE(target.unexpected.empty());
        EXPECT_EQ(progress.calls, (std::vector<std::pair<int, intptr_t>>{{2, 0}}));
        if (c.page_erase_note) {
            EXPECT_TRUE(logged(c.page_erase_note));
        }
    }
}

TEST_F(Erase, WholeDeviceFailureAfterSixAttempts) {
    target.on_line = [](scripted_transport&, const std::string& line) {
        return std::string(line == "E 0 29" ? "9\r" : "0\r");
    };
    kr_status_record* r = kr_erase(-3, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(r->status, -18);
    EXPECT_STREQ(r->message, "Operation Failed. (erasing device)");
    EXPECT_EQ(std::count(target.lines.begin(), target.lines.end(), "E 0 29"), 6);

    scripted_transport silent;
    silent.writes_before_failure = 0;
    r = kr_erase(-3, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_STREQ(r->message, "Operation Failed. (send/receive)");
}

// A sector that keeps failing ends the erase there; the sectors after it are left alone.
TEST_F(Erase, FailingSectorStopsTheErase) {
    target.on_line = [](scripted_transport&, const std::string& line) {
        return std::string(line == "E 5 5" ? "8\r" : "0\r");
    };
    kr_status_record* r = erase_flagged({1, 5, 9});
    EXPECT_EQ(r->status, -18);
    EXPECT_STREQ(r->message, "Operation Failed. (Failed to erase block 5.)");
    EXPECT_EQ(std::count(target.lines.begin(), target.lines.end(), "E 5 5"), 6);
    EXPECT_EQ(std::count(target.lines.begin(), target.lines.end(), "E 1 1"), 1);
    EXPECT_EQ(std::count(target.lines.begin(), target.lines.end(), "P 9 9"), 0);
}

// A zero from the progress routine ends the operation before the step it was asked about.
TEST_F(Erase, ProgressRoutineCancels) {
    struct cancel_case {
        const char* what;
        int device_id;
        int call; // the progress call that answers 0
        std::vector<std::string> lines_sent;
    };
    const cancel_case cases[] = {
        {"before the whole device", 2008, 0, {}},
        {"before block 3, after block 1", 2008, 1, {"U 23130", "P 1 1", "E 1 1"}},
        {"before page 2, after page 0", 20021, 1, {"U 23130", "P 0 15", "X 0 0"}},
    };
    for (const cancel_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_transport t;
        t.on_line = [](scripted_transport&, const std::string&) { return std::string("0\r"); };
        use_device(c.device_id);
        progress = {};
        progress.cancel_at_call = c.call;
        kr_status_record* r = nullptr;
        if (c.call == 0) {
            r = kr_erase(-3, nullptr, 0, record_progress, user(), nullptr);
        } else if (c.device_id == 2008) {
            r = erase_flagged({1, 3});
        } else {
            std::array<int, 2048> pages{};
            pages[0] = pages[2] = 1;
            r = kr_erase_pages(pages.data(), 0, record_progress, user());
        }
        EXPECT_EQ(r->status, -20);
        EXPECT_STREQ(r->message, "The operation was cancelled.");
        EXPECT_EQ(t.lines, c.lines_sent);
    }
}

TEST_F(Erase, PagesBelowTheBootRomAreErasedTheRestSkipped) {
    use_device(20021);
    target.expect({{"U 23130", "0\r"}, {"P 0 15", "0\r"}, {"X 0 0", "0\r"}});
    std::array<int, 2048> pages{};
    pages[0] = 1;
    pages[250] = 1;  // 0x3E80: boot ROM
    pages[2047] = 1; // far beyond the flash, and above the boot ROM too
    korrin::set_message("before");
    kr_status_record* r = kr_erase_pages(pages.data(), 0, record_progress, user());
    EXPECT_EQ(r->status, 1);
    EXPECT_STREQ(r->message, "before");
    EXPECT_TRUE(target.script_done());
    EXPECT_TRUE(target.unexpected.empty());
    EXPECT_EQ(progress.calls, (std::vector<std::pair<int, intptr_t>>{{8, 0}}));
    EXPECT_TRUE(logged("Page 250 contains bootROM, skipping it..."));
    EXPECT_TRUE(logged("Page 2047 contains bootROM, skipping it..."));
}

TEST_F(Erase, PageFailuresAndPartsWithoutPages) {
    std::array<int, 2048> pages{};
    pages[5] = 1;
    kr_status_record* r = kr_erase_pages(pages.data(), 0, nullptr, 0); // LPC1768
    EXPECT_EQ(r->status, -16);
    EXPECT_STREQ(r->message, "Not supported");
    EXPECT_TRUE(target.written.empty());

    use_device(20014); // LPC845: 1024 pages; the device judges page numbers beyond them
    pages[1500] = 1;
    target.on_line = [](scripted_transport&, const std::string& line) {
        return std::string(line == "X 1500 1500" ? "12\r" : "0\r");
    };
    r = kr_erase_pages(pages.data(), 0, nullptr, 0);
    EXPECT_EQ(r->status, -18);
    EXPECT_STREQ(r->message, "Operation Failed. (Failed to erase page 1500.)");
    EXPECT_EQ(std::count(target.lines.begin(), target.lines.end(), "X 5 5"), 1);
    EXPECT_EQ(std::count(target.lines.begin(), target.lines.end(), "X 1500 1500"), 6);

    r = kr_erase_pages(nullptr, 0, nullptr, 0);
    EXPECT_EQ(r->status, -5);
}

} // namespace
} // namespace korrin
