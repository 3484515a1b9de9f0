// Programming a 512 KB random image into a simulated LPC1768 at 115200 baud, with the simulator
// pacing every byte and every flash operation in real time. The simulator accounts for the
// exchange it served; what matters here is the host's think time (the gaps in which the target
// had sent everything and waited for the library) as a share of the whole exchange.
//
//   korrin_program_bench [baud] [image KB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "KorrinARMCortex.h"
#include "support/sim_process.h"

namespace {

constexpr int lpc1768 = 2008;

struct accounting {
    double wire_and_flash_s = 0;
    double think_s = 0;
    double flash_s = 0;
    double turnarounds = 0;
    double think_gaps = 0;
};

double json_number(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 3);
}

accounting read_accounting(const korrin_test::sim_process& sim) {
    if (!sim.dump())
        throw std::runtime_error("the simulator wrote no dump");
    const std::string json = sim.dump_file("accounting.json");
    return {json_number(json, "wire_and_flash_s"), json_number(json, "think_s"),
            json_number(json, "flash_s"), json_number(json, "turnarounds"),
            json_number(json, "think_gaps")};
}

// Random bytes from address 0 as 16-byte data records.
void write_random_hex(const std::filesystem::path& path, size_t size) {
    std::mt19937 random(1768);
    std::ofstream out(path, std::ios::binary);
    uint32_t upper = 0;
    for (size_t address = 0; address < size; address += 16) {
        if ((address >> 16) != upper) {
            upper = static_cast<uint32_t>(address >> 16);
            char record[32];
            std::snprintf(record, sizeof record, ":02000004%04X%02X\r\n", upper,
                          (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
            out << record;
        }
        char line[64];
        unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
        int n =
            std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(address & 0xFFFF));
        for (int i = 0; i < 16; ++i) {
            const unsigned byte = random() & 0xFF;
            sum += byte;
            n += std::snprintf(line + n, sizeof line - n, "%02X", byte);
        }
        std::snprintf(line + n, sizeof line - n, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out << line;
    }
    out << ":00000001FF\r\n";
}

} // namespace

int main(int argc, char** argv) {
    const int baud = argc > 1 ? std::atoi(argv[1]) : 115200;
    const size_t image_kb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 512;
    try {
        korrin_test::sim_process sim({"--part", "LPC1768", "--realtime"});
        const std::filesystem::path hex = sim.folder() / "random.hex";
        write_random_hex(hex, image_kb * 1024);

        kr_connect_params params{};
        params.osc_mhz = 12.0;
        std::strncpy(params.port, sim.pty().c_str(), sizeof params.port - 1);
        params.baud_rate = baud;
        params.device_id = lpc1768;
        params.linefeed_flags = 4;
        kr_status_record* result = kr_connect(&params, sizeof params);
        if (result->status != 1) {
            std::fprintf(stderr, "connect: %s\n", result->message);
            return 1;
        }
        const accounting before = read_accounting(sim);
        const auto started = std::chrono::steady_clock::now();
        result = kr_program(hex.c_str(), 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, 0);
        const double elapsed_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (result->status != 1) {
            std::fprintf(stderr, "program: %s\n", result->message);
            return 1;
        }
        const accounting after = read_accounting(sim);
        kr_disconnect();

        const double wire = after.wire_and_flash_s - before.wire_and_flash_s;
        const double think = after.think_s - before.think_s;
        const double exchange = wire + think;
        std::printf("programmed %zu KB at %d baud in %.2f s (wall clock)\n", image_kb, baud,
                    elapsed_s);
        std::printf("simulator: wire and flash %.3f s (flash %.3f s), host think %.3f s\n", wire,
                    after.flash_s - before.flash_s, think);
        const double gaps = after.think_gaps - before.think_gaps;
        std::printf("turnarounds %.0f, think gaps %.0f, %.0f us a gap\n",
                    after.turnarounds - before.turnarounds, gaps,
                    gaps > 0 ? 1e6 * think / gaps : 0.0);
        std::printf("host think time: %.2f %% of the exchange (target: at most 2 %%)\n",
                    exchange > 0 ? 100.0 * think / exchange : 0.0);
        return exchange > 0 && think / exchange <= 0.02 ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
