// Our Intel HEX files against two independent implementations: srecord's srec_cat and Python's
// intelhex. Files we write must read back to the same bytes in theirs, and files they write must
// read to the same bytes in ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "external_tool.h"
#include "files/hex_reader.h"
#include "files/hex_writer.h"
#include "files/memory_image.h"
#include "files/ram_image.h"
#include "frame/session.h"
#include "hex_fixture.h"

namespace korrin {
namespace {

using byte_map = std::map<uint32_t, uint8_t>;

struct region {
    uint32_t first;
    uint32_t length;
};

byte_map random_bytes(const std::vector<region>& regions, unsigned seed) {
    std::mt19937 random(seed);
    byte_map bytes;
    for (const region& r : regions) {
        for (uint32_t i = 0; i < r.length; ++i) {
            bytes[r.first + i] = static_cast<uint8_t>(random());
        }
    }
    return bytes;
}

// Writes each region as memory is read off a device: 64-byte records and an extended linear
// address record whenever a record starts under new upper address bits.
std::string write_regions(const std::vector<region>& regions, const byte_map& bytes) {
    std::string text;
    hex_record_text line{};
    bool have_upper = false;
    uint16_t upper = 0;
    for (const region& r : regions) {
        for (uint32_t done = 0; done < r.length; done += hex_record_max_data) {
            const uint32_t a = r.first + done;
            const uint32_t count = std::min<uint32_t>(hex_record_max_data, r.length - done);
            if (!have_upper || upper != a >> 16) {
                upper = static_cast<uint16_t>(a >> 16);
                have_upper = true;
                text.append(line.data(), static_cast<size_t>(hex_address_record(upper, line)));
                text += "\n";
            }
            std::vector<uint8_t> data;
            for (uint32_t i = 0; i < count; ++i) {
                data.push_back(bytes.at(a + i));
            }
            text.append(line.data(), static_cast<size_t>(hex_data_record(a, data, line)));
            text += "\n";
        }
    }
    return text + std::string(hex_end_of_file_record) + "\n";
}

// "address value" lines, both in hex, as the Python script below prints them.
byte_map parse_dump(const std::string& text) {
    byte_map bytes;
    std::istringstream in(text);
    unsigned long address = 0;
    unsigned value = 0;
    while (in >> std::hex >> address >> value) {
        bytes[static_cast<uint32_t>(address)] = static_cast<uint8_t>(value);
    }
    return bytes;
}

// The data records of a Motorola S-record file (S1, S2, S3).
byte_map parse_srecords(const std::string& text) {
    byte_map bytes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3') {
            continue;
        }
        const size_t address_bytes = static_cast<size_t>(line[1] - '0') + 1;
        const size_t count = std::stoul(line.substr(2, 2), nullptr, 16);
        const uint32_t address =
            static_cast<uint32_t>(std::stoul(line.substr(4, 2 * address_bytes), nullptr, 16));
        const size_t data_count = count - address_bytes - 1;
        for (size_t i = 0; i < data_count; ++i) {
            bytes[address + static_cast<uint32_t>(i)] = static_cast<uint8_t>(
                std::stoul(line.substr(4 + 2 * address_bytes + 2 * i, 2), nullptr, 16));
        }
    }
    return bytes;
}

const char* const intelhex_dump = "import sys, intelhex\n"
                                  "ih = intelhex.IntelHex(sys.argv[1])\n"
                                  "for a, v in sorted(ih.todict().items()):\n"
                                  "    if isinstance(a, int):\n"
                                  "        print('%x %x' % (a, v))\n";

const char* const intelhex_write = "import sys, intelhex\n"
                                   "ih = intelhex.IntelHex()\n"
                                   "for line in open(sys.argv[1]):\n"
                                   "    a, v = line.split()\n"
                                   "    ih[int(a, 16)] = int(v, 16)\n"
                                   "ih.write_hex_file(sys.argv[2], byte_count=int(sys.argv[3]))\n";

std::string dump_text(const byte_map& bytes) {
    std::ostringstream out;
    for (const auto& [address, value] : bytes) {
        out << std::hex << address << " " << unsigned{value} << "\n";
    }
    return out.str();
}

const std::vector<region> device_regions = {
    {0x00000100, 300}, // flash, records not aligned to 64
    {0x0000FFD0, 160}, // across a 64 KB boundary inside a record
    {0x0001FF00, 256}, // up to a 64 KB boundary at a record boundary
    {0x0003FF40, 192}, // the flash window's last bytes
    {0x10000000, 512}, // RAM
    {0x10001FC0, 64},  // RAM's last bytes
};

TEST(HexInterop, OurFilesReadTheSameInIntelhexAndSrecCat) {
    test::temp_dir dir;
    std::vector<region> regions = device_regions;
    regions.push_back({0x1A00FFF0, 100}); // high flash of another family, across 64 KB
    regions.push_back({0xFFFFFFC0, 64});  // the top of the address space
    const byte_map bytes = random_bytes(regions, 7);
    test::write_text_file(dir.file("ours.hex"), write_regions(regions, bytes));
    test::write_text_file(dir.file("dump.py"), intelhex_dump);

    ASSERT_TRUE(test::run_command(std::string(test::system_python) + " " + dir.file("dump.py") +
                                  " " + dir.file("ours.hex") + " > " + dir.file("intelhex.txt")));
    EXPECT_EQ(parse_dump(test::read_text_file(dir.file("intelhex.txt"))), bytes);

    ASSERT_TRUE(test::run_command("srec_cat " + dir.file("ours.hex") + " -intel -o " +
                                  dir.file("out.srec") + " -motorola -address-length=4"));
    EXPECT_EQ(parse_srecords(test::read_text_file(dir.file("out.srec"))), bytes);
}

class HexInteropRead : public test::ram_image_test {
protected:
    // 256 KB of flash at 0 and 8 KB of RAM at 0x10000000.
    device_record device = test::small_device(0x0, 0x3FFFF, 0x10000000, 0x10001FFF);

    void expect_read_as(const std::string& file, const byte_map& bytes, const std::string& name) {
        flash_image flash;
        korrin::release_ram_image(korrin::library_session().ram);
        ASSERT_TRUE(ram_image_acquire(korrin::library_session().ram, device));
        ASSERT_TRUE(
            flash_image_allocate(flash, flash_window_of(device, device.banks[0]), 0xFF, true));
        std::FILE* stream = std::fopen(file.c_str(), "r");
        ASSERT_NE(stream, nullptr) << file;
        hex_read_stream(korrin::library_session().ram, stream, &flash);
        std::fclose(stream);

        byte_map read;
        const auto image = flash_image_bytes(flash);
        const auto used = flash_image_used_map(flash);
        for (uint32_t i = 0; i < image.size(); ++i) {
            if (used[i] != 0) {
                read[flash.first + i] = image[i];
            } else {
                EXPECT_EQ(image[i], 0xFF) << name << " unsupplied flash byte at " << i;
            }
        }
        // The RAM image has no used map; random data holds 0xFF too, so compare every byte.
        const auto ram = korrin::ram_image_bytes(korrin::library_session().ram);
        for (uint32_t i = 0; i < ram.size(); ++i) {
            const auto found = bytes.find(device.ram_start + i);
            if (found != bytes.end()) {
                read[device.ram_start + i] = ram[i];
            } else {
                EXPECT_EQ(ram[i], 0xFF) << name << " unsupplied RAM byte at " << i;
            }
        }
        EXPECT_EQ(read, bytes) << name;
    }
};

TEST_F(HexInteropRead, FilesWrittenByIntelhexReadTheSame) {
    test::temp_dir dir;
    const byte_map bytes = random_bytes(device_regions, 11);
    test::write_text_file(dir.file("bytes.txt"), dump_text(bytes));
    test::write_text_file(dir.file("write.py"), intelhex_write);
    for (const int per_record : {16, 32, 94}) {
        const std::string file = dir.file("intelhex-" + std::to_string(per_record) + ".hex");
        ASSERT_TRUE(test::run_command(std::string(test::system_python) + " " +
                                      dir.file("write.py") + " " + dir.file("bytes.txt") + " " +
                                      file + " " + std::to_string(per_record)));
        expect_read_as(file, bytes, file);
    }
}

TEST_F(HexInteropRead, FilesWrittenBySrecCatReadTheSame) {
    test::temp_dir dir;
    const byte_map bytes = random_bytes(device_regions, 13);
    std::string inputs;
    for (size_t n = 0; n < device_regions.size(); ++n) {
        const region& r = device_regions[n];
        const std::string name = dir.file("region" + std::to_string(n) + ".bin");
        std::ofstream out(name, std::ios::binary);
        for (uint32_t i = 0; i < r.length; ++i) {
            out.put(static_cast<char>(bytes.at(r.first + i)));
        }
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%08X", r.first);
        inputs += " " + name + " -binary -offset " + offset;
    }
    // Linear addresses with the longest records we read, and with srec_cat's usual ones.
    const struct {
        const char* name;
        const char* options;
    } variants[] = {{"linear-94", "-obs=94"}, {"linear", ""}, {"crlf", "-line-termination=crlf"}};
    for (const auto& v : variants) {
        const std::string file = dir.file(std::string(v.name) + ".hex");
        ASSERT_TRUE(
            test::run_command("srec_cat" + inputs + " -o " + file + " -intel " + v.options));
        expect_read_as(file, bytes, v.name);
    }

    // Segment addresses (type 02) reach the first megabyte only: the flash regions alone.
    byte_map flash_bytes;
    std::string flash_inputs;
    for (const auto& [address, value] : bytes) {
        if (address < 0x10000000) {
            flash_bytes[address] = value;
        }
    }
    const std::string cut = inputs.substr(0, inputs.find(dir.file("region4.bin")) - 1);
    const std::string file = dir.file("segmented.hex");
    ASSERT_TRUE(test::run_command("srec_cat" + cut + " -o " + file + " -intel -address-length=3"));
    ASSERT_NE(test::read_text_file(file).find(":02000002"), std::string::npos);
    expect_read_as(file, flash_bytes, "segmented");
}

} // namespace
} // namespace korrin
