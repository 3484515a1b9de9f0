// A reference for the programming benchmark: the leanest host there is, writing the same kind of
// UUencoded "W" transfers to a real-time simulated LPC1768 with no library in between. Its think
// time per gap shows what the machine's scheduling alone costs, against which the library's
// figure is read.
//
//   korrin_raw_host_baseline [baud] [KB]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/sim_process.h"

namespace {

double json_number(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 3);
}

std::string uu_line(const unsigned char* data, int n) {
    auto put = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    std::string line(1, put(static_cast<unsigned>(n)));
    for (int i = 0; i < n; i += 3) {
        const unsigned b0 = data[i], b1 = i + 1 < n ? data[i + 1] : 0,
                       b2 = i + 2 < n ? data[i + 2] : 0;
        line += put(b0 >> 2);
        line += put(((b0 & 3) << 4) | (b1 >> 4));
        line += put(((b1 & 15) << 2) | (b2 >> 6));
        line += put(b2 & 63);
    }
    return line;
}

} // namespace

int main(int argc, char** argv) {
    const uint32_t baud = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 115200;
    const size_t kb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
    try {
        korrin_test::sim_process sim({"--part", "LPC1768", "--realtime"});
        korrin_test::host_port host(sim.pty(), baud);
        host.write("?");
        host.read_until("Synchronized\r\n");
        host.write("Synchronized\r\n");
        host.read_until("OK\r\n");
        host.write("12000\r\n");
        host.read_until("OK\r\n");
        sim.dump();
        const std::string before = sim.dump_file("accounting.json");

        std::mt19937 random(1768);
        unsigned char block[900];
        for (size_t done = 0; done < kb * 1024; done += sizeof block) {
            for (unsigned char& b : block)
                b = static_cast<unsigned char>(random());
            host.write("W 268439552 900\r\n");
            host.read_until("0\r\n");
            unsigned sum = 0;
            for (int at = 0; at < 900; at += 45) {
                const std::string line = uu_line(block + at, 45) + "\r\n";
                host.write(line);
                host.read_until(line);
                for (int i = 0; i < 45; ++i)
                    sum += block[at + i];
            }
            const std::string checksum = std::to_string(sum) + "\r\n";
            host.write(checksum);
            host.read_until("OK\r\n");
        }
        sim.dump();
        const std::string after = sim.dump_file("accounting.json");
        const double think = json_number(after, "think_s") - json_number(before, "think_s");
        const double wire =
            json_number(after, "wire_and_flash_s") - json_number(before, "wire_and_flash_s");
        const double gaps = json_number(after, "think_gaps") - json_number(before, "think_gaps");
        std::printf("raw host, %zu KB at %u baud: wire %.3f s, think %.3f s over %.0f gaps "
                    "(%.0f us a gap), %.2f %% of the exchange\n",
                    kb, baud, wire, think, gaps, gaps > 0 ? 1e6 * think / gaps : 0.0,
                    100.0 * think / (wire + think));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
