#include "target_report.h"

#include <cstring>

#include "numbers.h"
#include "output.h"
#include "target_readings.h"

namespace korrin_cli {

void report_board(const session& target) {
    json_object& out = json_result();
    out.add("port", target.port())
        .add("baud", target.baud())
        .add("device", target.device().name)
        .add("device_id", target.device().device_id)
        .add("detected", target.detected());
    if (target.has_part_id())
        out.add("part_id", target.part_id()).add("part_id_hex", hex32(target.part_id()));
}

void report_target(const shared_options& options, const session& target) {
    if (!json_mode() && !board_of_several())
        return;
    report_board(target);
    json_object& out = json_result();
    // A production log keeps the serial number as the board's name: a garbled one would file
    // the board under another's.
    const target_reading serial = read_serial_number(options, target);
    if (serial.refused())
        out.add("serial_unavailable", serial.refusal);
    else
        out.add("serial", serial.text);
}

} // namespace korrin_cli
