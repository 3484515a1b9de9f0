// The simulator against independent ISP clients proven on real chips (Debian's lpc21isp and
// lpcprog from lpctools): they identify the part, erase, program and read back or verify, and
// the simulator's flash dump must hold the image they wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "sim_test_support.h"

namespace korrin_test {
namespace {

constexpr const char* lpc21isp = "/usr/bin/lpc21isp";
constexpr const char* lpcprog = "/usr/bin/lpcprog";

struct peer_part {
    const char* name;
    const char* id_text; // the part identification as lpc21isp prints it
    size_t image_size;
    // LPC17xx and LPC11xx bootloaders show the boot ROM's first 512 bytes at address 0: a
    // read of them sees the boot ROM, not the flash (NXP UM10360, UM10398).
    bool boot_rom_at_zero;
    // A line for lpcprog's parts file where its own file lacks the part; lpcprog knows only
    // uniform sectors, so the LPC1768 is described by its sixteen 4 KB sectors.
    const char* lpcprog_parts_line;
    const char* lpc21isp_missing; // why lpc21isp cannot serve the part, or nullptr
};

const peer_part peer_parts[] = {
    {"LPC1768", "0x26013F37", 40000, true,
     "0x26013F37, LPC1768, 0x00000000, 0x10000, 16, 0x04, 0x10000000, 0x8000, 0x800, 0x800, 1",
     nullptr},
    {"LPC1114/302", "0x2540102B", 20000, true, nullptr, nullptr},
    {"LPC810M021FN8", "0x00008100", 3000, false, nullptr, nullptr},
    {"LPC824M201JHI33", "0x00008241", 12000, false,
     "0x00008241, LPC824M201JHI33, 0x00000000, 0x8000, 32, 0x04, 0x10000000, 0x2000, 0x800, "
     "0x400, 0",
     "lpc21isp 1.97 does not know the LPC82x (it reports part ID 0x00008241 as unknown)"},
};

void PrintTo(const peer_part& part, std::ostream* out) {
    *out << part.name;
}

// Random bytes whose first eight words sum to 0: valid user code, so no client patches them.
std::string valid_image(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string image(size, '\0');
    for (char& c : image)
        c = static_cast<char>(generator());
    uint32_t sum = 0;
    for (int word = 0; word < 7; ++word) {
        uint32_t value = 0;
        std::memcpy(&value, image.data() + 4 * word, 4);
        sum += value;
    }
    const uint32_t check = 0u - sum;
    std::memcpy(image.data() + 28, &check, 4);
    return image;
}

std::string intel_hex(const std::string& image) {
    std::string hex;
    char line[64];
    auto record = [&](unsigned type, unsigned address, const unsigned char* data, size_t n) {
        unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF) + type;
        int length = std::snprintf(line, sizeof(line), ":%02X%04X%02X", static_cast<unsigned>(n),
                                   address & 0xFFFF, type);
        hex.append(line, static_cast<size_t>(length));
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof(line), "%02X", data[i]);
            hex += line;
            sum += data[i];
        }
        std::snprintf(line, sizeof(line), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        hex += line;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    for (size_t at = 0; at < image.size(); at += 16) {
        if (at % 0x10000 == 0) {
            const unsigned char upper[2] = {static_cast<unsigned char>(at >> 24),
                                            static_cast<unsigned char>(at >> 16)};
            record(4, 0, upper, 2);
        }
        record(0, static_cast<unsigned>(at), bytes + at, std::min<size_t>(16, image.size() - at));
    }
    record(1, 0, nullptr, 0);
    return hex;
}

std::string write_file(const sim_process& sim, const std::string& name, const std::string& text) {
    const std::string path = (sim.folder() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Peers : public ::testing::TestWithParam<peer_part> {
protected:
    // The flash as the dump shows it, cut to the image's length.
    std::string flash_dump(const sim_process& sim, size_t size) {
        EXPECT_TRUE(sim.dump());
        return sim.dump_file("flash.bin").substr(0, size);
    }
};

// lpc21isp, with the reset and ISP lines (-control) through the pins library, so that every
// run finds the bootloader waiting for "?" whatever the last one left.
host_result run_lpc21isp(const sim_process& sim, std::vector<std::string> options,
                         const std::string& file) {
    std::vector<std::string> argv{lpc21isp, "-control"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {file, sim.pty(), "115200", "12000"});
    return run_host(argv, sim.pins_environment(), 120s);
}

TEST_P(Peers, Lpc21ispIdentifiesAndProgramsAHexImage) {
    const peer_part& part = GetParam();
    if (access(lpc21isp, X_OK) != 0)
        GTEST_SKIP() << "lpc21isp is not installed";
    if (part.lpc21isp_missing)
        GTEST_SKIP() << part.lpc21isp_missing;
    sim_process sim({"--part", part.name});
    const std::string image = valid_image(part.image_size, 1);
    const std::string hex = write_file(sim, "image.hex", intel_hex(image));

    const host_result detected = run_lpc21isp(sim, {"-detectonly"}, hex);
    EXPECT_EQ(detected.exit_code, 0) << detected.output;
    EXPECT_NE(detected.output.find(part.id_text), std::string::npos) << detected.output;

    const host_result programmed = run_lpc21isp(sim, {"-hex", "-wipe", "-donotstart"}, hex);
    ASSERT_EQ(programmed.exit_code, 0) << programmed.output;
    EXPECT_NE(programmed.output.find("Download Finished"), std::string::npos) << programmed.output;
    EXPECT_EQ(flash_dump(sim, image.size()), image);
}

// lpc21isp's -verify compares sector 0 from offset 64 on; where the boot ROM shows at address
// 0 its compare sees the boot ROM and fails, exactly as users report on LPC17xx silicon.
TEST_P(Peers, Lpc21ispVerifiesWhereFlashShowsAtZero) {
    const peer_part& part = GetParam();
    if (access(lpc21isp, X_OK) != 0)
        GTEST_SKIP() << "lpc21isp is not installed";
    if (part.lpc21isp_missing)
        GTEST_SKIP() << part.lpc21isp_missing;
    sim_process sim({"--part", part.name});
    const std::string image = valid_image(part.image_size, 2);
    const std::string bin = write_file(sim, "image.bin", image);

    const host_result verified = run_lpc21isp(sim, {"-bin", "-verify", "-donotstart"}, bin);
    if (part.boot_rom_at_zero) {
        EXPECT_NE(verified.output.find("Wrong answer on Compare-Command"), std::string::npos)
            << verified.output;
        // Sector 0 is written last and compared after its copy: the image is all there.
        EXPECT_EQ(flash_dump(sim, image.size()), image);
    } else {
        ASSERT_EQ(verified.exit_code, 0) << verified.output;
        EXPECT_NE(verified.output.find("Verified correct"), std::string::npos) << verified.output;
        EXPECT_EQ(flash_dump(sim, image.size()), image);
    }
}

TEST_P(Peers, LpcprogIdentifiesProgramsReadsBackAndErases) {
    const peer_part& part = GetParam();
    if (access(lpcprog, X_OK) != 0)
        GTEST_SKIP() << "lpcprog is not installed";
    sim_process sim({"--part", part.name});
    std::vector<std::string> common{lpcprog, "-d", sim.pty(), "-f", "12000"};
    if (part.lpcprog_parts_line)
        common.insert(
            common.end(),
            {"-p", write_file(sim, "parts.def", std::string(part.lpcprog_parts_line) + "\n")});
    auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv = common;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_host(argv, {}, 120s, false);
    };
    std::string id_text = part.id_text;
    for (char& c : id_text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    const host_result identified = run({"-c", "id"});
    ASSERT_EQ(identified.exit_code, 0) << identified.output;
    EXPECT_NE(identified.output.find("Part ID is " + id_text), std::string::npos)
        << identified.output;

    const std::string image = valid_image(part.image_size, 3);
    const host_result flashed = run({"-c", "flash", "-n", write_file(sim, "image.bin", image)});
    ASSERT_EQ(flashed.exit_code, 0) << flashed.output;
    EXPECT_EQ(flash_dump(sim, image.size()), image);

    const std::string back = (sim.folder() / "back.bin").string();
    const host_result dumped = run({"-c", "dump", back});
    ASSERT_EQ(dumped.exit_code, 0) << dumped.output;
    const std::string read_back = read_file(back).substr(0, image.size());
    ASSERT_EQ(read_back.size(), image.size());
    const size_t from = part.boot_rom_at_zero ? 512 : 0;
    EXPECT_EQ(read_back.substr(from), image.substr(from));
    if (part.boot_rom_at_zero) {
        EXPECT_NE(read_back.substr(0, 512), image.substr(0, 512));
    }

    const host_result blank = run({"-c", "blank"});
    ASSERT_EQ(blank.exit_code, 0) << blank.output;
    const std::string erased = flash_dump(sim, image.size());
    EXPECT_EQ(erased, std::string(image.size(), '\xFF'));
}

INSTANTIATE_TEST_SUITE_P(Parts, Peers, ::testing::ValuesIn(peer_parts), [](const auto& info) {
    std::string name = info.param.name;
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }),
               name.end());
    return name;
});

// A chip left in command mode does not answer "?"; lpc21isp brings it back through reset with
// ISP held low, over DTR and RTS.
TEST(PeerPins, Lpc21ispResetsASynchronisedChipIntoTheBootloader) {
    if (access(lpc21isp, X_OK) != 0)
        GTEST_SKIP() << "lpc21isp is not installed";
    sim_process sim({"--part", "LPC1768", "--synced"});
    const std::string image = valid_image(5000, 4);
    const std::string bin = write_file(sim, "image.bin", image);

    const host_result without_lines =
        run_host({lpc21isp, "-try1", "-bin", "-donotstart", bin, sim.pty(), "115200", "12000"}, {},
                 60s, false);
    EXPECT_NE(without_lines.exit_code, 0) << without_lines.output;
    EXPECT_NE(without_lines.output.find("no answer on '?'"), std::string::npos)
        << without_lines.output;

    const host_result with_lines = run_lpc21isp(sim, {"-bin", "-donotstart"}, bin);
    ASSERT_EQ(with_lines.exit_code, 0) << with_lines.output;
    EXPECT_FALSE(sim.wait_for_event({"\"state\"", "rst_released_isp_low"}).empty());
    ASSERT_TRUE(sim.dump());
    EXPECT_EQ(sim.dump_file("flash.bin").substr(0, image.size()), image);
}

} // namespace
} // namespace korrin_test
