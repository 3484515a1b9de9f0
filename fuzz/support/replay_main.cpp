// The fuzz targets without libFuzzer: each input file named on the command line (or found in a
// directory named there) is run once through the target, so the ordinary build and its
// sanitizer build replay the seed corpus and the kept regression inputs. Options ("-runs=0")
// are accepted and ignored, so the same command line serves both builds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

void run_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // A copy of its own size, so that a read past the input's end is seen by the sanitizer.
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    std::printf("%s (%zu bytes)\n", path.c_str(), input.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("-"))
            continue;
        const fs::path path = fs::absolute(arg);
        if (fs::is_directory(path)) {
            std::vector<fs::path> in_dir;
            for (const auto& entry : fs::directory_iterator(path))
                if (entry.is_regular_file())
                    in_dir.push_back(entry.path());
            std::sort(in_dir.begin(), in_dir.end());
            files.insert(files.end(), in_dir.begin(), in_dir.end());
        } else if (fs::is_regular_file(path)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "no such input: %s\n", arg.c_str());
            return 1;
        }
    }
    for (const fs::path& file : files)
        run_file(file);
    std::printf("%zu inputs ran\n", files.size());
    return 0;
}
