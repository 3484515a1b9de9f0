// Line noise on demand: every byte, in each direction separately, may be lost or arrive with
// some bits flipped. The draws come from a seeded generator, so a seed repeats a run exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace sim {

enum class direction { to_target, to_host };

struct fault_rates {
    double corrupt = 0;
    double drop = 0;
};

struct fault_injector {
    fault_rates rates;
    std::mt19937 to_target;
    std::mt19937 to_host;
};

fault_injector make_fault_injector(uint64_t seed, fault_rates rates);

// Called for every fault injected: the byte sent and, for a corruption, the byte received.
using fault_report = std::function<void(direction, uint8_t sent, int received_or_dropped)>;

// The bytes as they arrive: received_or_dropped is -1 for a dropped byte.
std::string inject_faults(fault_injector& faults, direction way, std::string_view bytes,
                          const fault_report& report);

} // namespace sim
