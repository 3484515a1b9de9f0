// The RST and ISP line helpers: the steps that reset the target and put it into its bootloader.
// They drive the lines through the link's set_line (a link without lines answers 1
// and does nothing), so the serial port's configure and close and the raw connection use the same
// sequences. Line levels are 0 = asserted, 1 = released, as set_line takes them.
#pragma once

namespace korrin {

struct transport_link;

// Each sets its line; when that worked it records the level (the link's isp_line_level or
// rst_line_level) and writes the other line again at its recorded level, then answers 1. When the
// first write fails: 0, nothing recorded, nothing else written.
int release_isp(transport_link& link);
int release_rst(transport_link& link);
int assert_isp(transport_link& link);
int assert_rst(transport_link& link);

// assert_rst, assert_isp, wait t1_ms; 0 as soon as a step fails.
int assert_rst_and_isp(transport_link& link);

// release_rst, wait t2_ms; with hwconfig 1 also release_isp and log "deasserting ISP"; wait
// 350 ms. Every step runs whatever the earlier ones gave; always 1.
int release_rst_for_isp(transport_link& link);

// release_isp, wait t2_ms, release_rst, wait 300 ms: the target leaves reset running its
// application. Every step runs; always 1.
int release_isp_and_rst(transport_link& link);

// The entry sequence of hardware configuration 4: at 57600 baud, reset pulse, three 0xFF bytes,
// then ISP asserted. 0 as soon as a step fails.
int enter_isp_hwconfig4(transport_link& link);

} // namespace korrin
