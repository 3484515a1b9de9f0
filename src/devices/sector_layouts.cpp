// The seven sector layouts. Each is built from runs of equal sectors, so a row's bounds cannot
// drift from its neighbours'; a closing row of zeros ends every layout.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "devices/sector_layouts.h"

namespace korrin {
namespace {

constexpr uint32_t kb = 1024;

struct sector_run {
    uint32_t count;
    uint32_t size;
};

template <std::size_t rows>
constexpr std::array<sector_row, rows + 1> make_layout(uint32_t base,
                                                       std::initializer_list<sector_run> runs) {
    std::array<sector_row, rows + 1> layout{};
    uint32_t address = base;
    uint32_t number = 0;
    for (const sector_run& run : runs) {
        for (uint32_t i = 0; i < run.count; ++i, ++number) {
            uint32_t end = address + run.size - 1;
            layout[number] = {address, end, end, number};
            address = end + 1;
        }
    }
    return layout;
}

// Every row but the last is filled (runs shorter than the row count would leave a zero row
// inside), and the last one closes the layout.
template <std::size_t size>
constexpr bool is_closed_layout(const std::array<sector_row, size>& layout) {
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (layout[i].end == 0) {
            return false;
        }
    }
    const sector_row& last = layout[size - 1];
    return last.start == 0 && last.end == 0 && last.end_again == 0 && last.number == 0;
}

constexpr auto layout_0 = make_layout<30>(0x00000000, {{16, 4 * kb}, {14, 32 * kb}});
constexpr auto layout_1 = make_layout<128>(0x00000000, {{128, 4 * kb}});
constexpr auto layout_2 = make_layout<15>(0x1A000000, {{8, 8 * kb}, {7, 64 * kb}});
constexpr auto layout_3 = make_layout<15>(0x1B000000, {{8, 8 * kb}, {7, 64 * kb}});
constexpr auto layout_4 = make_layout<64>(0x00000000, {{64, 1 * kb}});
constexpr auto layout_5 = make_layout<37>(0x00000000, {{24, 4 * kb}, {13, 32 * kb}});
constexpr auto layout_6 = make_layout<16>(0x00000000, {{16, 32 * kb}});

static_assert(is_closed_layout(layout_0) && is_closed_layout(layout_1) &&
              is_closed_layout(layout_2) && is_closed_layout(layout_3) &&
              is_closed_layout(layout_4) && is_closed_layout(layout_5) &&
              is_closed_layout(layout_6));

constexpr std::array<const sector_row*, layout_count> layouts = {
    layout_0.data(), layout_1.data(), layout_2.data(), layout_3.data(),
    layout_4.data(), layout_5.data(), layout_6.data(),
};

} // namespace

const sector_row* sector_layout(int index) {
    if (index < 0 || index >= layout_count) {
        return nullptr;
    }
    return layouts[static_cast<std::size_t>(index)];
}

} // namespace korrin
