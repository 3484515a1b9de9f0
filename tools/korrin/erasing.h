// The erase steps that `erase` and `program` share, with their progress display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace korrin_cli {

void erase_whole_device();
// Erases the listed sectors of the selected bank (the list is checked against the part).
void erase_sectors(const session& target, const std::vector<uint32_t>& sectors);
void erase_pages(const session& target, const std::vector<uint32_t>& pages);
// Erases the sectors an Intel HEX file touches and returns them; empty (and nothing erased)
// when the file holds no flash data.
std::vector<uint32_t> erase_sectors_for_hex(const std::string& hex_path);

// A usage failure unless path names a readable file.
void require_readable(const std::string& path, const char* what);

} // namespace korrin_cli
