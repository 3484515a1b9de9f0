// kr_read_data and kr_read_data_to_buffer against korrin-sim, whose flash starts with a known
// image. The HEX files the library writes are read back with srec_info and srec_cat.
#include "KorrinFast.h"
#include "memory_e2e_support.h"

namespace korrin_e2e {
namespace {

class ReadMemory : public host_session {
protected:
    ReadMemory() {
        put_pattern(image, 0, 0x1800);
        put_pattern(image, 0x10000, 0x400, 5);
    }
    sim_process start_sim(std::vector<std::string> arguments = {}) {
        std::vector<std::string> all = {"--part", "LPC1768", "--flash",
                                        write_hex(dir.path / "sim-flash.hex", image)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return sim_process(all);
    }
    kr_status_record* read_file(uint32_t start, uint32_t end) {
        return kr_read_data(start, end, out.c_str(), &progress_log::record, progress.user());
    }
    kr_status_record* read_buffer(uint32_t start, uint32_t end, uint8_t* buffer) {
        return kr_read_data_to_buffer(start, end, buffer, &progress_log::record, progress.user());
    }

    memory_bytes image;
    std::filesystem::path out = dir.path / "read.hex";
    progress_log progress;
};

// zlib's CRC-32, as the loader computes it.
uint32_t crc32_of(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

size_t go_commands(const sim_process& sim) {
    size_t count = 0;
    for (const std::string& e : sim.events())
        count += e.find("\"line\":\"G ") != std::string::npos;
    return count;
}

// With the fast path's hold, reads and CRCs over several calls go through one start of the
// loader; a call that needs the bootloader ends the loader first and finds the bootloader
// answering, and releasing the hold with nothing running succeeds. Without the hold each call
// starts the loader anew.
TEST_F(ReadMemory, AHeldLoaderServesSeveralCallsAndGivesWayToTheBootloader) {
    for (const bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "held" : "not held");
        sim_process sim = start_sim();
        ASSERT_EQ(connect(sim, {})->status, 1);
        kr_fast_configure(1, 0);
        kr_fast_hold(hold ? 1 : 0);
        std::vector<uint8_t> first(0x400);
        std::vector<uint8_t> second(0x400);
        ASSERT_EQ(read_buffer(0, 0x3FF, first.data())->status, 1);
        ASSERT_EQ(read_buffer(0x10000, 0x103FF, second.data())->status, 1);
        const uint32_t ranges[2] = {0x400, 0x1400};
        uint32_t crc = 0;
        ASSERT_EQ(kr_fast_crc(ranges, 1, &crc, nullptr, 0)->status, 1);
        EXPECT_EQ(go_commands(sim), hold ? 1u : 3u);
        const kr_status_record* version = kr_bootloader_version();
        EXPECT_EQ(version->status, 1) << version->message;
        EXPECT_EQ(kr_fast_hold(0)->status, 1);
        kr_fast_configure(0, 0);
        EXPECT_EQ(first, bytes_of(image, 0, 0x400));
        EXPECT_EQ(second, bytes_of(image, 0x10000, 0x400));
        EXPECT_EQ(crc, crc32_of(bytes_of(image, 0x400, 0x1400)));
        kr_disconnect();
    }
}

TEST_F(ReadMemory, HexFileHoldsExactlyTheRangeWithTheDevicesBytes) {
    sim_process sim = start_sim();
    ASSERT_EQ(connect(sim, {})->status, 1);
    kr_status_record* result = read_file(0, 0x17FF);
    ASSERT_EQ(result->status, 1) << result->message;

    srec_reading reading = read_with_srec(out);
    ASSERT_TRUE(reading.ok) << reading.output;
    EXPECT_EQ(reading.ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x17FF}}));
    // Below 512 too: the flash, not the boot ROM that the bootloader shows there.
    EXPECT_EQ(reading.bytes, bytes_of(image, 0, 0x1800));
    // 96 records: a call after every tenth.
    ASSERT_EQ(progress.calls.size(), 9u);
    for (size_t i = 0; i < progress.calls.size(); ++i)
        EXPECT_EQ(progress.calls[i],
                  (progress_call{7, static_cast<intptr_t>((10 * i + 9) * 64), 1024}));
}

TEST_F(ReadMemory, HexFileAcrossA64KilobyteBoundaryAndWithAShortLastRecord) {
    sim_process sim = start_sim();
    ASSERT_EQ(connect(sim, {})->status, 1);
    ASSERT_EQ(read_file(0xFFC0, 0x10063)->status, 1);
    srec_reading reading = read_with_srec(out);
    ASSERT_TRUE(reading.ok) << reading.output;
    EXPECT_EQ(reading.ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0xFFC0, 0x10063}}));
    EXPECT_EQ(reading.bytes, bytes_of(image, 0xFFC0, 0xA4));
    std::ifstream file(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], ":020000040000FA");
    EXPECT_EQ(lines[2], ":020000040001F9");
    EXPECT_EQ(lines[4].substr(0, 9), ":24004000"); // 36 bytes at 0x10040
    EXPECT_EQ(lines[5], ":00000001FF");
}

// The device is read in 512-byte pieces, but the buffer receives only the range: what follows it
// stays as the host left it.
TEST_F(ReadMemory, BufferReceivesOnlyTheRangeAskedFor) {
    sim_process sim = start_sim();
    ASSERT_EQ(connect(sim, {})->status, 1);
    struct range_case {
        uint32_t start;
        uint32_t length;
    };
    for (const range_case& c : {range_case{0x100, 700}, range_case{0, 512}, range_case{0x1001, 1},
                                range_case{0xFFF0, 0x20}}) {
        SCOPED_TRACE(c.start);
        progress = {};
        std::vector<uint8_t> buffer(2048, 0xA5);
        kr_status_record* result = read_buffer(c.start, c.start + c.length - 1, buffer.data());
        ASSERT_EQ(result->status, 1) << result->message;
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.length),
                  bytes_of(image, c.start, c.length));
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.length, buffer.end()),
                  std::vector<uint8_t>(2048 - c.length, 0xA5));
        std::vector<progress_call> expected;
        for (uint32_t off = 0; off < c.length; off += 512)
            expected.push_back({7, static_cast<intptr_t>(c.start + off), 512});
        EXPECT_EQ(progress.calls, expected);
    }
    // Below 512 the bytes come from flash with the user flash mapped at 0 by a RAM routine.
    EXPECT_TRUE(logged("debug> Unmapping bootloader vectors (LPC17xx)\n"));
    EXPECT_TRUE(logged("debug> Mapping bootloader vectors back (LPC17xx)\n"));
}

// The protection check before a read must not leave its level in result_data, nor its text in
// the message: a successful read leaves both as the host last saw them.
TEST_F(ReadMemory, SuccessfulReadLeavesResultDataAndMessageAlone) {
    sim_process sim = start_sim();
    ASSERT_EQ(connect(sim, {})->status, 1);
    std::vector<uint8_t> buffer(0x40);
    for (bool to_file : {true, false}) {
        SCOPED_TRACE(to_file ? "file" : "buffer");
        kr_status_record* before = kr_read_signature();
        ASSERT_EQ(before->status, 1);
        const std::string message = before->message;
        std::memset(before->result_data, 0x5A, sizeof before->result_data);
        kr_status_record* result =
            to_file ? read_file(0x100, 0x13F) : read_buffer(0x100, 0x13F, buffer.data());
        ASSERT_EQ(result->status, 1) << result->message;
        EXPECT_EQ(std::vector<uint8_t>(result->result_data, std::end(result->result_data)),
                  std::vector<uint8_t>(sizeof result->result_data, 0x5A));
        EXPECT_EQ(result->message, message);
    }
}

TEST_F(ReadMemory, ProtectedDeviceRefusesBothReads) {
    sim_process sim = start_sim({"--crp", "1"});
    ASSERT_EQ(connect(sim, {})->status, 1);
    kr_status_record* result = read_file(0, 0x3FF);
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message,
                 "Operation Failed. (reading data - security violation in device)");
    EXPECT_FALSE(std::filesystem::exists(out));

    std::vector<uint8_t> buffer(512, 0xA5);
    result = read_buffer(0x1000, 0x11FF, buffer.data());
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message,
                 "Operation Failed. (reading data - security violation in device)");
    EXPECT_EQ(kr_read_signature()->status, 1);
}

TEST_F(ReadMemory, CancelAtEventSevenThenTheNextReadWorks) {
    sim_process sim = start_sim();
    ASSERT_EQ(connect(sim, {})->status, 1);
    std::ofstream(out) << ":00000001FF\n";
    progress.cancel_at = 0;
    kr_status_record* result = read_file(0x1000, 0x17FF);
    EXPECT_EQ(result->status, -20);
    EXPECT_STREQ(result->message, "The operation was cancelled.");
    // The file that was there stays as it was, and nothing is left beside it.
    std::ifstream file(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), ":00000001FF\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "read.hex" || !name.starts_with("read.hex")) << name;
    }

    progress = {};
    progress.cancel_at = 1;
    std::vector<uint8_t> buffer(2048);
    EXPECT_EQ(read_buffer(0x1000, 0x17FF, buffer.data())->status, -20);
    EXPECT_EQ(progress.calls.size(), 2u);

    progress = {};
    result = read_buffer(0x1000, 0x17FF, buffer.data());
    ASSERT_EQ(result->status, 1) << result->message;
    EXPECT_EQ(buffer, bytes_of(image, 0x1000, 0x800));
}

TEST_F(ReadMemory, BadInputGivesItsErrorAndTheConnectionStaysUsable) {
    sim_process sim = start_sim();
    ASSERT_EQ(connect(sim, {})->status, 1);
    const std::string reversed = "Invalid value or command sent. Please try the operation again. "
                                 "The start address is greater than the end address";
    std::vector<uint8_t> buffer(1024, 0xA5);
    kr_status_record* result = read_file(0x200, 0x1FF);
    EXPECT_EQ(result->status, -5);
    EXPECT_EQ(std::string(result->message), reversed);
    result = read_buffer(0x200, 0x1FF, buffer.data());
    EXPECT_EQ(result->status, -5);
    EXPECT_EQ(std::string(result->message), reversed);

    result = read_buffer(0, 0xFF, nullptr);
    EXPECT_EQ(result->status, -5);
    EXPECT_STREQ(result->message,
                 "Invalid value or command sent. Please try the operation again. (no buffer)");

    std::string unwritable = (dir.path / "no-such-folder" / "read.hex").string();
    result = kr_read_data(0, 0xFF, unwritable.c_str(), nullptr, 0);
    EXPECT_EQ(result->status, -9);
    EXPECT_EQ(std::string(result->message), "Error creating file. " + unwritable);

    // Addresses past the flash, where the part has no memory: the bootloader refuses them.
    result = read_buffer(0x80000, 0x801FF, buffer.data());
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message, "Operation Failed.");
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 512, buffer.end()),
              std::vector<uint8_t>(512, 0xA5));

    result = read_buffer(0x1000, 0x13FF, buffer.data());
    ASSERT_EQ(result->status, 1) << result->message;
    EXPECT_EQ(buffer, bytes_of(image, 0x1000, 0x400));
}

// The last bytes of the flash and of the RAM: the read asks for no byte beyond them.
TEST_F(ReadMemory, EndsOfFlashAndRamAreRead) {
    sim_process sim = start_sim();
    ASSERT_EQ(connect(sim, {})->status, 1);
    for (uint32_t last : {0x7FFFFu, 0x10007FFFu}) {
        SCOPED_TRACE(last);
        std::vector<uint8_t> buffer(32, 0xA5);
        kr_status_record* result = read_buffer(last - 31, last, buffer.data());
        ASSERT_EQ(result->status, 1) << result->message;
        EXPECT_EQ(buffer, std::vector<uint8_t>(32, last == 0x7FFFF ? 0xFF : 0x00));
        ASSERT_EQ(read_file(last - 0x2FF, last)->status, 1);
        srec_reading reading = read_with_srec(out);
        ASSERT_TRUE(reading.ok) << reading.output;
        EXPECT_EQ(reading.ranges,
                  (std::vector<std::pair<uint32_t, uint32_t>>{{last - 0x2FF, last}}));
    }
}

// Nothing from the boot ROM on is handed out as read: the simulated LPC1768 holds ROM code
// there, and its AHB SRAM is no RAM the catalogue knows.
TEST_F(ReadMemory, BootRomAndAboveAreRefusedWithTheRange) {
    sim_process sim = start_sim();
    ASSERT_EQ(connect(sim, {})->status, 1);
    std::vector<uint8_t> buffer(64, 0xA5);
    kr_status_record* result = read_buffer(0x1FFF0000, 0x1FFF003F, buffer.data());
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message, "Operation Failed. (reading data - 0x1FFF0000 to 0x1FFF003F lies "
                                  "at or above the boot ROM at 0x1FFF0000, which is not read)");
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xA5));
    result = read_file(0x2007C000, 0x2007C00F);
    EXPECT_EQ(result->status, -18);
    EXPECT_STREQ(result->message, "Operation Failed. (reading data - 0x2007C000 to 0x2007C00F lies "
                                  "at or above the boot ROM at 0x1FFF0000, which is not read)");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(read_buffer(0x1000, 0x103F, buffer.data())->status, 1);
}

TEST_F(ReadMemory, NoConnectionNoRead) {
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(read_buffer(0, 0x1FF, buffer.data())->status, -7);
    EXPECT_EQ(read_file(0, 0x1FF)->status, -7);
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
} // namespace korrin_e2e
