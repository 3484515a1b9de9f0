// hex_read_text: Intel HEX text (a hex generator's output) read into the flash and RAM images
// of a device the input chooses, compared with an independent reading of the same text: the same
// verdict (the same fault on the same line, or none) and, for a text both accept, the same images.
// Input: device index, bank, mode (bit 0: no flash image), fill byte, then the text.
#include <string_view>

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
    const auto text = in.rest();

    hex_images images;
    prepare_hex_images(images, device, bank, (mode & 1) != 0, fill);
    const korrin::flash_image* flash = images.has_flash ? &images.flash : nullptr;
    const expected_images expected = read_hex_independently(text, true, flash, fill);
    const korrin::hex_problem problem = korrin::hex_read_text(
        korrin::library_session().ram,
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
        images.has_flash ? &images.flash : nullptr);
    compare_reading(expected, problem, flash);
    korrin::release_ram_image(korrin::library_session().ram);
    return 0;
}
