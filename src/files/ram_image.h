// The library-wide host image of the selected device's RAM range.
#pragma once

#include <cstdint>

namespace korrin {

// Frees the image, so that the next operation builds it for the device selected then.
void release_ram_image();

} // namespace korrin
