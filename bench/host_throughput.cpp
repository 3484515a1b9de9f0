// Host-side throughput of the pieces every transfer passes through: reading Intel HEX from a file
// and from memory, writing HEX records, UUencoding and decoding data lines; and, for reference,
// srec_cat converting the same HEX file to binary. Throughput is in bytes of HEX text (reading,
// srec_cat) or of binary data (writing, UU) per second.
//
//   korrin_host_throughput [--hex-mb N] [Google Benchmark options]
//
// The HEX file (N MB of text, default 16) is written into a scratch folder at start and removed
// at the end; its data are random bytes from address 0 in 16-byte records.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/hex_reader.h"
#include "files/hex_writer.h"
#include "files/memory_image.h"
#include "frame/session.h"
#include "isp/uu_codec.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct hex_input {
    fs::path folder;
    fs::path file;
    std::string text;
    size_t data_bytes = 0;
};

hex_input input;

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Records of 16 bytes from address 0 until the text reaches text_bytes, an extended linear
// address record at every 64 KB boundary: the shape compilers and linkers write.
std::string make_hex(size_t text_bytes, size_t& data_bytes) {
    std::string hex;
    hex.reserve(text_bytes + 64);
    const std::string data = random_bytes(text_bytes / 2, 16);
    korrin::hex_record_text line;
    uint32_t address = 0;
    while (hex.size() < text_bytes && address + 16 <= data.size()) {
        if (address % 0x10000 == 0) {
            hex.append(line.data(),
                       korrin::hex_address_record(static_cast<uint16_t>(address >> 16), line));
            hex += "\r\n";
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data()) + address;
        hex.append(line.data(), korrin::hex_data_record(address & 0xFFFF, {bytes, 16}, line));
        hex += "\r\n";
        address += 16;
    }
    hex += korrin::hex_end_of_file_record;
    hex += "\r\n";
    data_bytes = address;
    return hex;
}

// A flash image from address 0 big enough for the whole input, with the used map that the
// verify path keeps beside it.
korrin::flash_image image_for_input() {
    korrin::flash_image image;
    const auto length = static_cast<uint32_t>(input.data_bytes + 0x10000);
    if (!korrin::flash_image_allocate(image, {0, length}, 0xFF, true))
        std::abort();
    return image;
}

void hex_read_file(benchmark::State& state) {
    korrin::flash_image image = image_for_input();
    for (auto _ : state) {
        std::FILE* file = std::fopen(input.file.c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("cannot open the HEX file");
            return;
        }
        korrin::hex_read_stream(korrin::library_session().ram, file, &image);
        std::fclose(file);
        benchmark::DoNotOptimize(image.bytes.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.text.size()));
}

void hex_read_memory(benchmark::State& state) {
    korrin::flash_image image = image_for_input();
    for (auto _ : state) {
        korrin::hex_read_text(korrin::library_session().ram, input.text, &image);
        benchmark::DoNotOptimize(image.bytes.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.text.size()));
}

// The records a read of the device writes: 64-byte data records and an address record at every
// 64 KB, into text in memory (the file write after it is the C library's).
void hex_write(benchmark::State& state) {
    const std::string data = random_bytes(4 << 20, 64);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    std::string out;
    out.reserve(data.size() * 3);
    for (auto _ : state) {
        out.clear();
        korrin::hex_record_text line;
        for (uint32_t at = 0; at < data.size(); at += korrin::hex_record_max_data) {
            if (at % 0x10000 == 0) {
                out.append(line.data(),
                           korrin::hex_address_record(static_cast<uint16_t>(at >> 16), line));
                out += '\n';
            }
            out.append(line.data(),
                       korrin::hex_data_record(at & 0xFFFF,
                                               {bytes + at, korrin::hex_record_max_data}, line));
            out += '\n';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void uu_encode(benchmark::State& state) {
    const std::string data = random_bytes(1 << 20, 45);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const size_t whole = data.size() / korrin::uu_bytes_per_line * korrin::uu_bytes_per_line;
    std::array<char, korrin::uu_line_capacity> line{};
    for (auto _ : state) {
        for (size_t at = 0; at < whole; at += korrin::uu_bytes_per_line) {
            korrin::uu_encode_line({bytes + at, korrin::uu_bytes_per_line}, line);
            benchmark::DoNotOptimize(line.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * whole));
}

void uu_decode(benchmark::State& state) {
    const std::string data = random_bytes(1 << 20, 46);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const size_t lines = data.size() / korrin::uu_bytes_per_line;
    std::vector<std::array<char, korrin::uu_line_capacity>> encoded(lines);
    for (size_t i = 0; i < lines; ++i)
        korrin::uu_encode_line({bytes + i * korrin::uu_bytes_per_line, korrin::uu_bytes_per_line},
                               encoded[i]);
    std::array<uint8_t, korrin::uu_bytes_per_line> out{};
    for (auto _ : state) {
        for (const auto& line : encoded) {
            const std::string_view text(line.data());
            korrin::uu_decode_line(out, korrin::uu_line_byte_count(text), text);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * lines * korrin::uu_bytes_per_line));
}

// srec_cat file -intel -o out.bin -binary, the whole process, started and waited for.
void srec_cat_hex_to_binary(benchmark::State& state) {
    const std::string in = input.file.string();
    const std::string out = (input.folder / "srec_cat.bin").string();
    std::vector<std::string> args{"srec_cat", in, "-intel", "-o", out, "-binary"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (posix_spawnp(&pid, "srec_cat", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("srec_cat failed (is the srecord package installed?)");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.text.size()));
}

BENCHMARK(hex_read_file)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hex_read_memory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hex_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(uu_encode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(uu_decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(srec_cat_hex_to_binary)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    size_t hex_mb = 16;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hex-mb") == 0 && i + 1 < argc)
            hex_mb = std::strtoul(argv[++i], nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data()))
        return 2;

    char folder[] = "/tmp/korrin-throughput-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    input.folder = folder;
    input.file = input.folder / "input.hex";
    input.text = make_hex(hex_mb << 20, input.data_bytes);
    std::ofstream(input.file, std::ios::binary) << input.text;
    benchmark::AddCustomContext("hex_file_bytes", std::to_string(input.text.size()));
    benchmark::AddCustomContext("hex_data_bytes", std::to_string(input.data_bytes));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(input.folder, ignored);
    return 0;
}
