// SHA-256 of a file's bytes, for the manufacturing record: which image a board got.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korrin_cli {

// Lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

} // namespace korrin_cli
