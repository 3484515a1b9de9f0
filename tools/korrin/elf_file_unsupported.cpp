// A build without elfutils' libelf (the Windows cross build) reads no ELF files and says so.
#include "failure.h"
#include "image_file.h"

namespace korrin_cli {

void read_elf_bytes(const std::string& path, const std::vector<uint8_t>&, image_data&) {
    usage_error("\"" + path +
                "\" is an ELF file, which this build of korrin cannot read (it was built "
                "without libelf); convert it with objcopy -O ihex");
}

void read_elf_image(const std::string& path, image_data& image) {
    read_elf_bytes(path, {}, image);
}

} // namespace korrin_cli
