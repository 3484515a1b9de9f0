#include "transport/line_helpers.h"

#include <cstdint>

#include "log/log.h"
#include "platform/clock.h"
#include "transport/link.h"

namespace korrin {

namespace {

constexpr int rst_line = 0;
constexpr int isp_line = 1;
constexpr int asserted = 0;
constexpr int released = 1;

// t1_ms and t2_ms are stored as the host gives them; a negative delay would otherwise become a
// wait of weeks.
void wait_setting(int32_t ms) {
    sleep_ms(ms > 0 ? static_cast<uint32_t>(ms) : 0);
}

// The other line is written again so that after every helper both lines stand at their recorded
// levels, whatever else wrote them (a port set up with its lines enabled raises both).
int set_recorded_line(transport_link& link, int line, int level) {
    if (!link.set_line(line, level))
        return 0;
    if (line == rst_line) {
        link.rst_line_level = level;
        link.set_line(isp_line, link.isp_line_level);
    } else {
        link.isp_line_level = level;
        link.set_line(rst_line, link.rst_line_level);
    }
    return 1;
}

} // namespace

int release_isp(transport_link& link) {
    return set_recorded_line(link, isp_line, released);
}

int release_rst(transport_link& link) {
    return set_recorded_line(link, rst_line, released);
}

int assert_isp(transport_link& link) {
    return set_recorded_line(link, isp_line, asserted);
}

int assert_rst(transport_link& link) {
    return set_recorded_line(link, rst_line, asserted);
}

int assert_rst_and_isp(transport_link& link) {
    if (!assert_rst(link) || !assert_isp(link))
        return 0;
    wait_setting(link.wiring.t1_ms);
    return 1;
}

int release_rst_for_isp(transport_link& link) {
    release_rst(link);
    wait_setting(link.wiring.t2_ms);
    if (link.wiring.hwconfig == 1) {
        release_isp(link);
        log_line(log_message, "deasserting ISP");
    }
    sleep_ms(350);
    return 1;
}

int release_isp_and_rst(transport_link& link) {
    release_isp(link);
    wait_setting(link.wiring.t2_ms);
    release_rst(link);
    sleep_ms(300);
    return 1;
}

int enter_isp_hwconfig4(transport_link& link) {
    static constexpr uint8_t wake_bytes[] = {0xFF, 0xFF, 0xFF};
    sleep_ms(60);
    // Both lines pulse before the sequence proper; written here, since a rate change leaves the
    // lines alone.
    if (!link.set_baud_rate(57600) || !link.set_line(0, 0) || !link.set_line(1, 0) ||
        !release_rst(link) || !release_isp(link))
        return 0;
    wait_setting(link.wiring.t1_ms);
    if (!assert_rst(link))
        return 0;
    wait_setting(link.wiring.t2_ms);
    if (!link.write_bytes(wake_bytes, sizeof wake_bytes))
        return 0;
    sleep_ms(60);
    if (!assert_isp(link))
        return 0;
    sleep_ms(60);
    return 1;
}

} // namespace korrin
