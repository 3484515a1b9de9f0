// hex_read_stream: an Intel HEX file (NUL bytes and all) read into the flash and RAM images of a
// device the input chooses, compared with an independent reading of the same bytes: the same
// verdict (the same fault on the same line, or none) and, for a file both accept, the same images.
// Input: device index, bank, mode (bit 0: no flash image), fill byte, then the file.
#include <cstdio>

#include "files/hex_reader.h"
#include "frame/session.h"
#include "hex_oracle.h"
#include "hex_setup.h"

using namespace korrin_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const unsigned device = in.u8();
    const unsigned bank = in.u8();
    const uint8_t mode = in.u8();
    const uint8_t fill = in.u8();
    const auto file_bytes = in.rest();
    if (file_bytes.empty())
        return 0; // a stream over no bytes cannot be made; the text target covers empty input

    hex_images images;
    prepare_hex_images(images, device, bank, (mode & 1) != 0, fill);
    const korrin::flash_image* flash = images.has_flash ? &images.flash : nullptr;
    const expected_images expected = read_hex_independently(file_bytes, false, flash, fill);
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(file_bytes.data()), file_bytes.size(), "rb");
    if (stream == nullptr)
        fuzz_fail("fmemopen failed");
    const korrin::hex_problem problem = korrin::hex_read_stream(
        korrin::library_session().ram, stream, images.has_flash ? &images.flash : nullptr);
    std::fclose(stream);
    compare_reading(expected, problem, flash);
    korrin::release_ram_image(korrin::library_session().ram);
    return 0;
}
