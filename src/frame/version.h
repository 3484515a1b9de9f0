// The library's name and version, as the host and the diagnostic log show them.
#pragma once

namespace korrin {

constexpr const char* library_name = "KorrinARMCortex";
constexpr const char* library_version = "8.19.4884";
constexpr const char* library_build_date = "18-Dec-2017";
constexpr const char* library_notice =
    "Korrin, open-source in-system programming for NXP LPC Cortex-M microcontrollers";

} // namespace korrin
