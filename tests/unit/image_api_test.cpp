// KorrinImage.h without a connection: the job's images a host is shown, the library's HEX reader
// and writer as a host reaches them, and the CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KorrinImage.h"
#include "external_tool.h"
#include "hex_fixture.h"
#include "support/hex_text.h"

namespace {

using korrin_test::hex_record;

// A record as the library's writer ends it: LF alone.
std::string lf_record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    std::string line = hex_record(type, offset, data);
    line.erase(line.size() - 2, 1);
    return line;
}

constexpr int lpc824 = 20007; // 32 KB of 1 KB sectors, RAM 0x10000000 to 0x10001FFF
constexpr char eof[] = ":00000001FF\n";

uint32_t word_at(const kr_status_record* record, int offset) {
    const uint8_t* b = record->result_data + offset;
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

uint32_t le_word(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

std::string write_text(const korrin::test::temp_dir& dir, const std::string& name,
                       const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

kr_production_task direct_task(uint32_t address, std::vector<uint8_t> data) {
    kr_production_task task{};
    task.type = 1;
    task.address = address;
    task.length = static_cast<uint32_t>(data.size());
    if (!data.empty())
        std::memcpy(task.data, data.data(), data.size());
    return task;
}

class ImageContents : public korrin::test::ram_image_test {};

TEST_F(ImageContents, SourcesLayOnInOrderThenTheChecksumWordAndTheAdjusters) {
    korrin::test::temp_dir dir;
    // Code in the vector table and a run in sector 1, from the HEX file; a segment over part of
    // that run and into RAM; a task over part of the segment.
    const std::string hex =
        write_text(dir, "image.hex",
                   hex_record(0, 0x0000, std::vector<uint8_t>(28, 0x11)) +
                       hex_record(0, 0x0400, std::vector<uint8_t>(16, 0x22)) + eof);
    const std::vector<uint8_t> over(8, 0x33);
    const std::vector<uint8_t> in_ram = {1, 2, 3};
    const kr_image_segment segments[] = {{0x0404, 8, over.data()}, {0x10000101, 3, in_ram.data()}};
    const kr_production_task task = direct_task(0x0406, {0x44});
    ASSERT_EQ(kr_select_device(lpc824, 0)->status, 1);
    const kr_status_record* layout = kr_image_layout();
    ASSERT_EQ(word_at(layout, 4), 0x8000u);
    std::vector<uint8_t> flash(word_at(layout, 4));
    std::vector<uint8_t> ram(word_at(layout, 12));

    const kr_status_record* made = kr_image_contents(
        hex.c_str(), segments, 2, &task, 1, 1, 0, 0, 0, flash.data(),
        static_cast<uint32_t>(flash.size()), ram.data(), static_cast<uint32_t>(ram.size()));
    ASSERT_EQ(made->status, 1) << made->message;
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x400, flash.begin() + 0x408),
              (std::vector<uint8_t>{0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0x44, 0x33}));
    uint32_t table = 0;
    for (size_t at = 0; at < 32; at += 4)
        table += le_word(flash, at);
    EXPECT_EQ(table, 0u);
    EXPECT_EQ(made->result_data[17], 1);
    EXPECT_EQ(word_at(made, 20), le_word(flash, 0x1C));
    for (const size_t sector : {0, 1}) {
        unsigned sum = 0;
        for (size_t i = 0; i < 1024; ++i)
            sum += flash[sector * 1024 + i];
        EXPECT_EQ(sum & 0xFF, 0xABu) << "sector " << sector;
    }
    EXPECT_EQ(flash[2 * 1024 + 1023], 0xFF); // a sector without data gets no adjuster
    EXPECT_EQ(made->result_data[16], 1);
    EXPECT_EQ(word_at(made, 8), 0x10000100u); // the RAM span in whole words
    EXPECT_EQ(word_at(made, 12), 0x10000104u);
    EXPECT_EQ(std::vector<uint8_t>(ram.begin() + 0x100, ram.begin() + 0x105),
              (std::vector<uint8_t>{0xFF, 1, 2, 3, 0xFF}));
}

TEST_F(ImageContents, ABadBufferOrSourceIsRefusedAndNothingIsWritten) {
    korrin::test::temp_dir dir;
    const std::string bad = write_text(dir, "bad.hex", hex_record(0, 0, {1, 2}) + "\n");
    const kr_production_task empty_task = direct_task(0, {});
    struct refusal {
        const char* what;
        const char* hex;
        const kr_production_task* task;
        uint32_t flash_size;
        int status;
        const char* message;
    };
    const std::string missing = dir.file("missing.hex");
    const refusal cases[] = {
        {"a flash buffer shorter than the window", "", nullptr, 0x7FFF, -5, nullptr},
        {"a HEX file that is not there", missing.c_str(), nullptr, 0x8000, -15,
         "Unable to open Hex file. Reselect the Hex file."},
        {"a HEX file without its end", bad.c_str(), nullptr, 0x8000, -15,
         "Unable to open Hex file. Invalid Hex file: no end-of-file record after line 1."},
        {"a data task without data", "", &empty_task, 0x8000, -10,
         "Error programing the Hex file. The direct entry production task requires data to "
         "program."},
    };
    ASSERT_EQ(kr_select_device(lpc824, 0)->status, 1);
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> flash(0x8000, 0x5A);
        const kr_status_record* made =
            kr_image_contents(c.hex, nullptr, 0, c.task, c.task ? 1 : 0, 0, 0, 0, 0, flash.data(),
                              c.flash_size, nullptr, 0);
        EXPECT_EQ(made->status, c.status);
        if (c.message != nullptr) {
            EXPECT_STREQ(made->message, c.message);
        }
        EXPECT_EQ(flash, std::vector<uint8_t>(0x8000, 0x5A));
    }
}

TEST(ImageHex, WrittenTextIsExactAndReadsBackAsOneRun) {
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    // 16 bytes below the 64 KB boundary, 24 above it.
    const kr_image_segment segment = {0x0000FFF0, 40, bytes.data()};
    const kr_status_record* size = kr_image_write_hex(&segment, 1, nullptr, 0);
    ASSERT_EQ(size->status, 2);
    const uint32_t length = word_at(size, 0);
    std::string text(length + 1, '\0');
    EXPECT_EQ(kr_image_write_hex(&segment, 1, text.data(), length)->status, 2);
    ASSERT_EQ(kr_image_write_hex(&segment, 1, text.data(), length + 1)->status, 1);
    text.pop_back();
    const std::vector<uint8_t> low(bytes.begin(), bytes.begin() + 16);
    const std::vector<uint8_t> high(bytes.begin() + 16, bytes.end());
    EXPECT_EQ(text, lf_record(0, 0xFFF0, low) + lf_record(4, 0, {0x00, 0x01}) +
                        lf_record(0, 0, high) + eof);

    korrin::test::temp_dir dir;
    const std::string path = write_text(dir, "written.hex", text);
    const kr_status_record* sizes = kr_image_read_hex(path.c_str(), nullptr, 0, nullptr, 0);
    ASSERT_EQ(sizes->status, 2) << sizes->message;
    ASSERT_EQ(word_at(sizes, 0), 1u); // the records follow on: one run
    ASSERT_EQ(word_at(sizes, 4), 40u);
    kr_image_segment read{};
    std::vector<uint8_t> data(40);
    ASSERT_EQ(kr_image_read_hex(path.c_str(), &read, 1, data.data(), 39)->status, 2);
    ASSERT_EQ(kr_image_read_hex(path.c_str(), &read, 1, data.data(), 40)->status, 1);
    EXPECT_EQ(read.address, 0x0000FFF0u);
    EXPECT_EQ(read.length, 40u);
    EXPECT_EQ(read.bytes, data.data());
    EXPECT_EQ(data, bytes);
}

TEST(ImageHex, AFaultIsRefusedWithItsLineAndWhereTheMessageSaysIt) {
    struct fault_case {
        std::string text;
        uint32_t line;
        const char* fault;
    };
    const std::string record = ":0410000001020304E2\n";
    const fault_case cases[] = {
        {record + ":0420000001020304D3\n" + eof, 2,
         "line 2: checksum D3, the record's bytes need D2"},
        {record, 0, "no end-of-file record after line 1"},
        {":020000020800F4\n" + hex_record(0, 0xFFF8, std::vector<uint8_t>(16, 7)) + eof, 2,
         "line 2: 16 data bytes from offset FFF8 run past the end of their 64 KB segment, where "
         "readers differ on whether they wrap"},
    };
    korrin::test::temp_dir dir;
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string path = write_text(dir, "bad.hex", c.text);
        const kr_status_record* r = kr_image_read_hex(path.c_str(), nullptr, 0, nullptr, 0);
        ASSERT_EQ(r->status, -15);
        EXPECT_EQ(std::string(r->message),
                  std::string("Unable to open Hex file. Invalid Hex file: ") + c.fault + ".");
        EXPECT_EQ(word_at(r, 0), c.line);
        EXPECT_EQ(std::string(r->message).substr(word_at(r, 4), word_at(r, 8)), c.fault);
    }
}

TEST(ImageCrc, IsZlibsAndContinues) {
    const std::string text = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(kr_image_crc32(bytes, 9, 0), 0xCBF43926u);
    EXPECT_EQ(kr_image_crc32(bytes + 4, 5, kr_image_crc32(bytes, 4, 0)), 0xCBF43926u);
    EXPECT_EQ(kr_image_crc32(nullptr, 0, 0), 0u);
}

} // namespace
