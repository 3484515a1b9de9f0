// The RAM loader's bytes, built from firmware/loader and embedded at build time.
#pragma once

#include <cstdint>
#include <span>

namespace korrin::fast {

std::span<const uint8_t> loader_image();

} // namespace korrin::fast
