#include "shell/faults.h"

namespace sim {

fault_injector make_fault_injector(uint64_t seed, fault_rates rates) {
    // Each direction has its own stream, so the noise on one does not shift with the traffic
    // on the other.
    std::seed_seq to_target_seed{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                                 1u};
    std::seed_seq to_host_seed{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), 2u};
    return {rates, std::mt19937(to_target_seed), std::mt19937(to_host_seed)};
}

std::string inject_faults(fault_injector& faults, direction way, std::string_view bytes,
                          const fault_report& report) {
    if (faults.rates.corrupt <= 0 && faults.rates.drop <= 0)
        return std::string(bytes);
    std::mt19937& generator = way == direction::to_target ? faults.to_target : faults.to_host;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> flips(1, 255);
    std::string arrived;
    arrived.reserve(bytes.size());
    for (const char c : bytes) {
        const auto sent = static_cast<uint8_t>(c);
        const bool dropped = chance(generator) < faults.rates.drop;
        const bool corrupted = chance(generator) < faults.rates.corrupt;
        const int mask = flips(generator);
        if (dropped) {
            report(way, sent, -1);
        } else if (corrupted) {
            const auto received = static_cast<uint8_t>(sent ^ mask);
            report(way, sent, received);
            arrived.push_back(static_cast<char>(received));
        } else {
            arrived.push_back(c);
        }
    }
    return arrived;
}

} // namespace sim
