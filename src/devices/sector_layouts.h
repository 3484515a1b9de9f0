// The sector layouts the catalogue's banks name by index.
#pragma once

#include "devices/device_record.h"

namespace korrin {

// Sector layouts 0 to 6, each closed by a row whose end is 0; null for other indexes.
constexpr int layout_count = 7;
const sector_row* sector_layout(int index);

} // namespace korrin
