#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/hex_text.h"
#include "../support/isp_fixture.h"
#include "fake_flash_target.h"
#include "files/ram_image.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/memory_transfer.h"
#include "operations/program_checksums.h"

namespace korrin {
namespace {

using korrin_test::intel_hex;
using korrin_test::memory_bytes;
using korrin_test::put_bytes;
using strings = std::vector<std::string>;

constexpr uint32_t lpc1768 = 2008, lpc1114 = 4017, lpc802 = 20021;

struct progress_log {
    std::vector<std::pair<int, intptr_t>> events;
    int calls_before_cancel = -1; // -1: never cancel
};

int record_progress(int event, intptr_t value, int, intptr_t user) {
    auto* log = reinterpret_cast<progress_log*>(user);
    log->events.emplace_back(event, value);
    return log->calls_before_cancel < 0 || --log->calls_before_cancel >= 0;
}

std::vector<intptr_t> values_of(const progress_log& log, int event) {
    std::vector<intptr_t> values;
    for (const auto& [e, v] : log.events)
        if (e == event)
            values.push_back(v);
    return values;
}

uint32_t word_at(const memory_bytes& memory, uint32_t address) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = word << 8 | memory.at(address + i);
    return word;
}

// Flash that no copy reached holds the erased value.
unsigned byte_sum(const memory_bytes& flash, uint32_t first, uint32_t last) {
    unsigned sum = 0;
    for (uint32_t a = first; a <= last; ++a)
        sum += flash.count(a) != 0 ? flash.at(a) : 0xFF;
    return sum & 0xFF;
}

std::vector<uint8_t> counting(size_t n, uint8_t from = 1) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(from + i);
    return bytes;
}

class Programming : public korrin_test::isp_test {
protected:
    Programming() { use_linefeeds(0, 1, 1); }

    std::string hex_file(const memory_bytes& memory, const std::string& name = "image.hex") {
        const std::string path = (dir.path / name).string();
        std::ofstream(path, std::ios::binary) << intel_hex(memory);
        return path;
    }

    kr_status_record* program(const std::string& hex, int adjusters = 0, int use_fill = 0,
                              int fill = 0, int options = 0) {
        return kr_program3(hex.c_str(), adjusters, use_fill, fill, 0, 0, nullptr, nullptr, nullptr,
                           0, 0, options, record_progress, reinterpret_cast<intptr_t>(&progress));
    }

    kr_status_record* program_tasks(const std::string& hex,
                                    const std::vector<kr_production_task>& tasks) {
        return kr_program2(hex.c_str(), 0, 0, 0, 0, static_cast<int>(tasks.size()), tasks.data(), 0,
                           0, record_progress, reinterpret_cast<intptr_t>(&progress));
    }

    static uint32_t result_word() {
        const uint8_t* r = korrin::status.result_data;
        return uint32_t{r[0]} << 24 | uint32_t{r[1]} << 16 | uint32_t{r[2]} << 8 | r[3];
    }

    korrin_test::fake_flash_target fake{target};
    progress_log progress;
};

TEST_F(Programming, FlashBlocksGoFromTheTopDownAndTheVectorTableGetsItsChecksum) {
    memory_bytes image;
    put_bytes(image, 0x0, counting(28));
    put_bytes(image, 0x2000, counting(10, 0x40));
    put_bytes(image, 0x10400, {0xDE, 0xAD, 0xBE, 0xEF});
    ASSERT_EQ(program(hex_file(image))->status, 1);

    EXPECT_EQ(fake.commands_starting("U"), strings{"U 23130"});
    EXPECT_EQ(fake.commands_starting("C"),
              (strings{"C 66560 268435968 1024", "C 8192 268435968 1024", "C 0 268435968 1024"}));
    EXPECT_EQ(fake.commands_starting("P"), strings(3, "P 0 29"));
    EXPECT_EQ(fake.commands_starting("W"),
              (strings{"W 268435968 512", "W 268436480 512", "W 268435968 512", "W 268436480 512",
                       "W 268435968 512", "W 268436480 512"}));
    EXPECT_EQ(values_of(progress, 3), (std::vector<intptr_t>{66560, 8192, 0}));

    uint32_t sum = 0;
    for (uint32_t a = 0; a < 32; a += 4)
        sum += word_at(fake.flash, a);
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(fake.flash.at(0x2009), 0x49);
    EXPECT_EQ(fake.flash.at(0x200A), 0xFF); // the rest of a block holds the blank value
    EXPECT_EQ(fake.flash.size(), 3u * 1024);
    EXPECT_EQ(result_word(), 0u);
    EXPECT_TRUE(logged("debug> Highest RAM address programmed = 0x00000000\n"));
}

TEST_F(Programming, AdjustersMakeEverySectorWithDataSumTo0xAB) {
    use_device(lpc1114); // 8 sectors of 4 KB, 1 KB copy blocks
    memory_bytes image;
    put_bytes(image, 0x0, counting(28));
    put_bytes(image, 0x3100, counting(200, 7));
    ASSERT_EQ(program(hex_file(image), 1)->status, 1);
    // Sector 3's adjuster at 0x3FFF brings in the top block of that sector.
    EXPECT_EQ(fake.commands_starting("C"),
              (strings{"C 15360 268436224 1024", "C 12288 268436224 1024", "C 3072 268436224 1024",
                       "C 0 268436224 1024"}));
    EXPECT_EQ(byte_sum(fake.flash, 0x0000, 0x0FFF), 0xABu); // covers the checksum word too
    EXPECT_EQ(byte_sum(fake.flash, 0x3000, 0x3FFF), 0xABu);
    EXPECT_EQ(fake.flash.count(0x1FFF), 0u); // a blank sector gets no adjuster
}

TEST_F(Programming, FillWritesTheWholeWindowAndPutsAnAdjusterInEverySector) {
    use_device(lpc1114);
    memory_bytes image;
    put_bytes(image, 0x10, {0x12, 0x34});
    ASSERT_EQ(program(hex_file(image), 1, 1, 0x100 /* low 8 bits: 0x00 */)->status, 1);
    EXPECT_EQ(fake.commands_starting("C").size(), 32u);
    EXPECT_EQ(values_of(progress, 3).back(), 0);
    for (uint32_t sector = 0; sector < 8; ++sector) {
        SCOPED_TRACE(sector);
        EXPECT_EQ(byte_sum(fake.flash, sector * 4096, sector * 4096 + 4095), 0xABu);
    }
    EXPECT_EQ(fake.flash.at(0x11), 0x34);
    EXPECT_EQ(fake.flash.at(0x20), 0x00);
}

TEST_F(Programming, RamGoesInChunksThatNeverCrossA4KBoundaryInOneTransfer) {
    struct ram_case {
        std::vector<std::pair<uint32_t, size_t>> data; // address, byte count
        strings writes;
        uint32_t end;
        bool split_logged;
    };
    const ram_case cases[] = {
        {{{0x10000E00, 900}}, {"W 268439040 512", "W 268439552 388"}, 0x10001184, true},
        {{{0x10000000, 900}}, {"W 268435456 900"}, 0x10000384, false},
        {{{0x10002000, 1}}, {"W 268443648 4"}, 0x10002004, false},
        // Chunks with nothing but blank bytes between the two pieces of data are left out.
        {{{0x10004002, 2}, {0x10004F00, 3}},
         {"W 268451840 900", "W 268455440 244"},
         0x10004F04,
         false},
    };
    for (const ram_case& c : cases) {
        SCOPED_TRACE(c.end);
        korrin_test::scripted_transport inner;
        korrin_test::fake_flash_target ram_target(inner);
        progress_log chunks;
        memory_bytes image;
        for (const auto& [address, count] : c.data)
            put_bytes(image, address, counting(count));
        const std::string path = hex_file(image);
        kr_select_debug_mode(0, nullptr);
        std::filesystem::remove(log_path);
        kr_select_debug_mode(1, log_path.c_str());
        ASSERT_EQ(kr_program(path.c_str(), 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, record_progress,
                             reinterpret_cast<intptr_t>(&chunks))
                      ->status,
                  1);
        EXPECT_EQ(ram_target.commands_starting("W"), c.writes);
        EXPECT_TRUE(ram_target.commands_starting("U").empty()); // RAM alone needs no unlock
        EXPECT_EQ(result_word(), c.end);
        EXPECT_EQ(logged("debug> Programming crosses boundary, splitting into two steps\n"),
                  c.split_logged);
        for (const auto& [address, count] : c.data)
            EXPECT_EQ(ram_target.ram.at(address + static_cast<uint32_t>(count) - 1),
                      static_cast<uint8_t>(count));
        EXPECT_EQ(values_of(chunks, 3).front(), static_cast<intptr_t>(c.data.front().first & ~3u));
    }
}

TEST_F(Programming, RamVectorChecksumMakesTheFirstEightRamWordsSumToZero) {
    memory_bytes image;
    put_bytes(image, 0x10000000, counting(28, 0x80));
    ASSERT_EQ(program(hex_file(image), 0, 0, 0, 2)->status, 1);
    uint32_t sum = 0;
    for (uint32_t a = 0x10000000; a < 0x10000020; a += 4)
        sum += word_at(fake.ram, a);
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(result_word(), 0x10000020u);
}

// LPC802: the boot ROM starts at 0x3E00 inside sector 15, whose user pages lie below it.
TEST_F(Programming, CopyIntoTheBootRomSectorPreparesThatSectorAndNothingAboveIsTouched) {
    use_device(lpc802);
    fake.binary_mode = true;
    fake.work_buffer = 0x10000400;
    memory_bytes image;
    put_bytes(image, 0x0, counting(28));
    put_bytes(image, 0x3D00, counting(16, 0x20));
    const std::string path = hex_file(image);
    // One record from 0x3DF0 to 0x3E0F crosses into the boot ROM: it is dropped whole.
    std::ofstream(path, std::ios::app) << korrin_test::hex_record(0, 0x3DF0, counting(32, 0x60));
    ASSERT_EQ(program(path)->status, 1);
    EXPECT_EQ(fake.commands_starting("P"), (strings{"P 0 15", "P 0 14"}));
    EXPECT_EQ(fake.commands_starting("C"), (strings{"C 15360 268436480 512", "C 0 268436480 512"}));
    EXPECT_EQ(fake.flash.at(0x3D0F), 0x2F);
    EXPECT_EQ(fake.flash.at(0x3DF0), 0xFF);
    EXPECT_EQ(fake.flash.rbegin()->first, 0x3DFFu);
}

TEST_F(Programming, TransferFailuresEndTheOperationWithTheirDetail) {
    struct failure_case {
        std::string refused_word, reply;
        int writes_before_failure;
        int cancel_after;
        std::string message;
        size_t copies;
    };
    const failure_case cases[] = {
        {"C", "9\r\n", -1, -1,
         "Operation Failed. (programming - failed to send data to the device)", 1},
        {"U", "16\r\n", -1, -1, "Operation Failed. (hex file prologue)", 0},
        {"", "", 12, -1, "Unable to communicate. (transmit/receive)", 0},
        {"", "", -1, 0, "The operation was cancelled.", 1},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.message);
        korrin_test::scripted_transport inner;
        korrin_test::fake_flash_target failing(inner);
        if (!c.refused_word.empty())
            failing.refusals[c.refused_word] = c.reply;
        inner.writes_before_failure = c.writes_before_failure;
        progress = {};
        progress.calls_before_cancel = c.cancel_after;
        memory_bytes image;
        put_bytes(image, 0x0, counting(28));
        put_bytes(image, 0x8000, counting(4));
        kr_status_record* result = program(hex_file(image));
        EXPECT_LT(result->status, 0);
        EXPECT_STREQ(result->message, c.message.c_str());
        EXPECT_EQ(failing.commands_starting("C").size(), c.copies);
        EXPECT_TRUE(korrin::ram_image_bytes(korrin::library_session().ram)
                        .empty()); // released on the way out
    }
}

TEST_F(Programming, UnlockIsTriedSixTimesBeforeTheProloguesFailure) {
    fake.refusals["U"] = "16\r\n";
    memory_bytes image;
    put_bytes(image, 0x100, {1});
    EXPECT_EQ(program(hex_file(image))->status, -18);
    EXPECT_EQ(fake.commands, strings(6, "U 23130"));
}

TEST_F(Programming, BadInputOrNoDataForTheDeviceIsRefusedBeforeAnythingIsSent) {
    const std::string nothing =
        "Operation Failed. Nothing to program. Is the hex file inside the device memory range?";
    struct input_case {
        std::string content; // written as the HEX file; "-" for no file at all
        int status;
        std::string message;
    };
    const input_case cases[] = {
        {intel_hex({{0x20000000, 1}, {0x20000001, 2}}), -18, nothing}, // outside both images
        {":00000001FF\r\n", -18, nothing},
        {"", -15, "Unable to open Hex file. Invalid Hex file: no records."},
        {std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         -15, "Unable to open Hex file. Invalid Hex file: line 1: does not start with ':'."},
        {":10000000000102030405060708090A0B0C0D0E", -15, // cut short
         "Unable to open Hex file. Invalid Hex file: line 1: byte count 10, but 14 data bytes."},
        {"-", -15, "Unable to open Hex file. Reselect the Hex file."},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.content);
        target.written.clear();
        const std::string path = (dir.path / "input.hex").string();
        std::filesystem::remove(path);
        if (c.content != "-")
            std::ofstream(path, std::ios::binary) << c.content;
        kr_status_record* result = program(path);
        EXPECT_EQ(result->status, c.status);
        EXPECT_STREQ(result->message, c.message.c_str());
        EXPECT_TRUE(target.written.empty());
    }
}

kr_production_task direct_task(uint32_t address, std::vector<uint8_t> bytes) {
    kr_production_task task{};
    task.address = address;
    task.type = 1;
    task.length = static_cast<uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), task.data);
    return task;
}

kr_production_task file_task(uint32_t type, uint32_t address, const std::string& path) {
    kr_production_task task{};
    task.type = type;
    task.address = address;
    path.copy(task.path, sizeof task.path - 1);
    return task;
}

TEST_F(Programming, LaterSourcesOverwriteEarlierOnesInTaskOrder) {
    use_device(lpc1114); // flash to 0x7FFF, RAM 0x10000000 to 0x10001FFF
    memory_bytes image;
    put_bytes(image, 0x100, std::vector<uint8_t>(16, 0x11));
    const std::string binary = (dir.path / "serial.bin").string();
    std::ofstream(binary, std::ios::binary) << std::string("\xA1\xA2\xA3\xA4", 4);
    std::vector<kr_production_task> tasks = {
        direct_task(0x104, {0xAA, 0xAA, 0xAA, 0xAA}),
        file_task(3, 0x106, binary),
        file_task(7, 0, ""), // unknown type: skipped
        direct_task(0x10000100, {0x55}),
        file_task(3, 0x7FFE, binary), // two bytes fit the window, two fit nowhere
    };
    const kr_production_task before = tasks[1];
    ASSERT_EQ(program_tasks(hex_file(image), tasks)->status, 1);
    EXPECT_EQ(fake.flash.at(0x103), 0x11);
    EXPECT_EQ(fake.flash.at(0x104), 0xAA);
    EXPECT_EQ(fake.flash.at(0x106), 0xA1);
    EXPECT_EQ(fake.flash.at(0x109), 0xA4);
    EXPECT_EQ(fake.flash.at(0x10A), 0x11);
    EXPECT_EQ(fake.flash.at(0x7FFF), 0xA2);
    EXPECT_EQ(fake.ram.at(0x10000100), 0x55);
    EXPECT_EQ(result_word(), 0x10000104u);
    EXPECT_EQ(std::memcmp(&before, &tasks[1], sizeof before), 0); // the caller's record as it was
}

TEST_F(Programming, TaskErrorsCarryTheirDetailAndSendNothing) {
    memory_bytes image;
    put_bytes(image, 0x100, {1, 2, 3, 4});
    const std::string hex = hex_file(image);
    kr_production_task too_long = direct_task(0x200, {1});
    too_long.length = 129;
    struct task_case {
        kr_production_task task;
        std::string message;
    };
    const std::string missing = (dir.path / "missing").string();
    const task_case cases[] = {
        {direct_task(0x200, {}), "Error programing the Hex file. The direct entry production "
                                 "task requires data to program."},
        {too_long, "Error programing the Hex file. The direct entry production task holds at "
                   "most 128 bytes of data."},
        {file_task(2, 0, missing),
         "Unable to open Hex file. Unable to open the production task hex file."},
        {file_task(3, 0, missing),
         "Unable to open Hex file. Unable to open the production task binary file."},
    };
    for (const task_case& c : cases) {
        SCOPED_TRACE(c.message);
        target.written.clear();
        kr_status_record* result = program_tasks(hex, {c.task});
        EXPECT_LT(result->status, 0);
        EXPECT_STREQ(result->message, c.message.c_str());
        EXPECT_TRUE(target.written.empty());
    }
}

TEST_F(Programming, OddSizedRamWriteIsPaddedWithoutReadingPastTheCallersData) {
    // Exactly ten bytes on the heap, so that a read of byte 11 shows under the sanitizers.
    std::unique_ptr<uint8_t[]> data(new uint8_t[10]);
    for (int i = 0; i < 10; ++i)
        data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(write_memory(korrin::library_session(), 0x10001000, data.get(), 10, 0), 1);
    EXPECT_EQ(fake.commands_starting("W"), strings{"W 268439552 12"});
    EXPECT_EQ(fake.ram.at(0x10001009), 9);
    EXPECT_EQ(fake.ram.at(0x1000100A), 0xFF);
    EXPECT_EQ(fake.ram.at(0x1000100B), 0xFF);
}

TEST(ProgrammingWithoutConnection, ReportsNoConnectionAndHoldsNoImage) {
    library_attach();
    EXPECT_EQ(kr_select_device(lpc1768, 0)->status, 1);
    kr_status_record* result =
        kr_program("/nonexistent.hex", 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, 0);
    EXPECT_EQ(result->status, -7);
    EXPECT_STREQ(result->message, "There is no connection to the device.");
    EXPECT_TRUE(korrin::ram_image_bytes(korrin::library_session().ram).empty());
}

TEST(ValidCodeChecksum, StoredOnlyWhenTheVectorTableHoldsCodeWithoutAWordOfItsOwn) {
    struct checksum_case {
        const char* name;
        std::vector<std::pair<size_t, uint8_t>> bytes; // offset, value; the rest 0xFF
        bool filled;
        bool checksum_if_blank;
        bool stored;
    };
    const checksum_case cases[] = {
        {"blank table", {}, false, false, false},
        {"only the word itself", {{0x1C, 0x12}}, false, false, false},
        {"code", {{0x04, 0x01}}, false, false, true},
        {"fill value counts as unused", {{0x04, 0x00}}, true, false, false},
        {"fill value without fill is code", {{0x04, 0x00}}, false, false, true},
        {"own word kept", {{0x04, 0x01}, {0x1E, 0x34}}, false, true, false},
        {"own word replaced", {{0x04, 0x01}, {0x1E, 0x34}}, false, false, true},
    };
    for (const checksum_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(64, 0xFF);
        for (const auto& [offset, value] : c.bytes)
            image[offset] = value;
        const std::vector<uint8_t> before = image;
        EXPECT_EQ(
            complete_valid_code_checksum(image, 0x1C, c.checksum_if_blank, {0xFF, c.filled, 0x00}),
            c.stored);
        if (!c.stored) {
            EXPECT_EQ(image, before);
            continue;
        }
        uint32_t sum = 0;
        for (size_t w = 0; w < 32; w += 4)
            sum += uint32_t{image[w]} | uint32_t{image[w + 1]} << 8 | uint32_t{image[w + 2]} << 16 |
                   uint32_t{image[w + 3]} << 24;
        EXPECT_EQ(sum, 0u);
    }
}

TEST(ValidCodeChecksum, AllBlankWordsGiveSeven) {
    std::vector<uint8_t> table(32, 0xFF);
    EXPECT_EQ(vector_checksum(table, 0x1C), 7u); // 7 x 0xFFFFFFFF = -7
}

} // namespace
} // namespace korrin
