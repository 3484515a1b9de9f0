// Small pieces the simulator tests share: the synchronisation every conversation starts with,
// and reading figures out of the simulator's JSON.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "support/sim_process.h"

namespace korrin_test {

// "?", "Synchronized", the crystal frequency: the target then takes commands. Lines end with CR
// alone, so no line-end echo trails the answers.
inline void synchronise(host_port& host) {
    host.write("?");
    ASSERT_EQ(host.read_until("\r\n"), "Synchronized\r\n");
    host.write("Synchronized\r");
    ASSERT_EQ(host.read_until("OK\r\n"), "Synchronized\rOK\r\n");
    host.write("12000\r");
    ASSERT_EQ(host.read_until("OK\r\n"), "12000\rOK\r\n");
}

// The number after "key": in a flat JSON object; NaN when it is missing.
inline double json_number(std::string_view json, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\":";
    const size_t at = json.find(quoted);
    if (at == std::string_view::npos)
        return std::numeric_limits<double>::quiet_NaN();
    return std::strtod(std::string(json.substr(at + quoted.size())).c_str(), nullptr);
}

} // namespace korrin_test
