#include "files/ram_image.h"

#include "frame/settings.h"

namespace korrin {

void release_ram_image() {
    delete[] settings.ram_image;
    settings.ram_image = nullptr;
    settings.ram_image_allocated = 0;
}

} // namespace korrin
