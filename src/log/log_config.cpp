// The configuration dump written at every connect, and the names of the Windows versions it
// reports.
#include <cstdarg>
#include <cstdio>

#include "frame/version.h"
#include "isp/line_rules.h"
#include "log/log.h"
#include "platform/os_info.h"

namespace korrin {

namespace {

struct windows_name {
    int major;
    int minor;
    const char* text;
};

constexpr windows_name windows_names[] = {
    {3, 51, "Windows NT 3.51"},
    {4, 0, "Windows 95/NT 4.0"},
    {4, 10, "Windows 98"},
    {4, 90, "Windows ME"},
    {5, 0, "Windows 2000"},
    {5, 1, "Windows XP"},
    {5, 2, "Windows XP 64-bit/Server 2003"},
    {6, 0, "Windows Vista/Server 2008"},
    {6, 1, "Windows 7/Server 2008 R2"},
    {6, 2, "Windows 8/Server 2012"},
    {6, 3, "Windows 8/Server 2012 R2"},
};

void log_formatted_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

void log_formatted_line(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    log_line(log_message, text);
}

} // namespace

const char* windows_version_name(int major, int minor) {
    for (const windows_name& entry : windows_names) {
        if (entry.major == major && entry.minor == minor)
            return entry.text;
    }
    return "<unknown>";
}

void log_config(double osc_mhz, const char* port, int32_t baud_rate, int32_t device_id,
                const char* device_name, int32_t highspeed, int32_t clocks, int32_t half_duplex,
                int32_t hwconfig, int32_t t1_ms, int32_t t2_ms, int32_t baud_rate_limit,
                int32_t use_icp, int32_t interface_type, int32_t linefeed_flags,
                int32_t post_open_delay_ms) {
    if (log_destination().debug_mode == 0)
        return;
    os_version os{};
    query_os_version(os);
    const char* os_name = os.name[0] ? os.name : windows_version_name(os.major, os.minor);

    log_formatted_line("%s Driver, Version %s", library_name, library_version);
    log_formatted_line("Windows version = %s (%d.%d) build %d, %s", os_name, os.major, os.minor,
                       os.build, os.detail);
    log_line(log_message, "General configuration:");
    log_formatted_line("Oscillator Frequency = %f MHz", osc_mhz);
    log_formatted_line("Port = %s, baudrate = %ld", port ? port : "", static_cast<long>(baud_rate));
    if (device_name)
        log_formatted_line("Device = %s", device_name);
    else
        log_formatted_line("Device = %d (<unknown device>)", device_id);
    if (use_icp != 0)
        log_formatted_line("ICP interface = %d", interface_type);
    else
        log_line(log_message, "Not using ICP");
    log_line(log_message, "Communications configuration:");
    log_formatted_line("Highspeed = %d, clocks = %d, maximum baudrate = %ld", highspeed, clocks,
                       static_cast<long>(baud_rate_limit));
    log_formatted_line("Half-duplex = %d, t1 = %d, t2 = %d, hardware config = %d", half_duplex,
                       t1_ms, t2_ms, hwconfig);
    log_formatted_line("Post open delay = %d", post_open_delay_ms);
    linefeed_choice linefeeds = linefeeds_from_flags(linefeed_flags);
    log_formatted_line("Auto linefeed=%d, TX linefeed=%d, RX linefeed=%d", linefeeds.auto_linefeed,
                       linefeeds.tx_linefeed, linefeeds.rx_linefeed);
}

} // namespace korrin
