#include "target_report.h"

#include <cstring>

#include "numbers.h"
#include "output.h"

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

void report_target(const session& target) {
    if (!json_mode() && !board_of_several())
        return;
    report_board(target);
    json_object& out = json_result();
    const kr_status_record* serial = kr_serial_number();
    if (serial->status == 1)
        out.add("serial",
                std::string(serial->message, strnlen(serial->message, sizeof serial->message)));
}

} // namespace korrin_cli
