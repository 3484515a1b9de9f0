// The diagnostic log's bytes back as text.
#pragma once

#include <string>

namespace korrin_cli {

// Every byte b of the log is stored as (167 * b + 0x5A) mod 256; this undoes it.
std::string decode_log(const std::string& stored);

} // namespace korrin_cli
