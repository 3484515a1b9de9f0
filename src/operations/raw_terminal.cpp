// The raw terminal: a plain byte pipe to the target over the selected transport, with the RST
// and ISP lines left where the host wants them and no bootloader protocol. kr_raw_cancelreceive
// is the one call of the library meant for a second thread: it wakes a kr_raw_receive that
// waits on the first.
#include "KorrinARMCortex.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "log/log.h"
#include "transport/line_helpers.h"
#include "transport/transport.h"

namespace {

constexpr int raw_t1_ms = 120;
constexpr int raw_t2_ms = 240;

// line_mode 1: both released; 2: ISP asserted; 3: RST asserted; 4: both asserted; other values
// leave the lines as configure set them. ISP goes first.
void set_lines(int line_mode) {
    using namespace korrin;
    if (line_mode < 1 || line_mode > 4)
        return;
    const bool isp_asserted = line_mode == 2 || line_mode == 4;
    const bool rst_asserted = line_mode == 3 || line_mode == 4;
    if (isp_asserted)
        assert_isp();
    else
        release_isp();
    if (rst_asserted)
        assert_rst();
    else
        release_rst();
}

} // namespace

extern "C" kr_status_record* kr_raw_connect(const char* port, int baud_rate, int line_mode,
                                            int interface_type, const char* probe_serial) {
    using namespace korrin;
    session& s = library_session();
    s.lines.half_duplex = 0;
    s.link.wiring.hwconfig = 0;
    s.link.wiring.t1_ms = raw_t1_ms;
    s.link.wiring.t2_ms = raw_t2_ms;
    if (!select_transport(interface_type))
        return report_error(error_unsupported, transport.last_error_text());
    if (!transport.prepare_open())
        return report_error(error_no_connection, transport.last_error_text());
    if (!transport.open(port != nullptr ? port : "", probe_serial != nullptr ? probe_serial : ""))
        return report_error(error_communication, transport.last_error_text());
    const int32_t handle = transport.native_handle();
    if (!transport.configure(baud_rate, 1, device_of(s.target), s.osc_mhz)) {
        transport.close();
        return report_error(error_communication, "(configuration)");
    }
    set_lines(line_mode);
    log_line(log_message, "Raw connection started");
    put_result_u32(0, transport.has_baud_rate() != 0 ? static_cast<uint32_t>(baud_rate) : 0);
    put_result_u32(4, static_cast<uint32_t>(handle));
    return report_success();
}
KR_EXPORT_ALIAS(kr_raw_connect)

extern "C" kr_status_record* kr_raw_disconnect() {
    using namespace korrin;
    if (!transport.is_open())
        return report_error(error_no_connection, nullptr);
    transport.use_short_timeouts();
    transport.close();
    log_line(log_message, "Raw connection ended");
    return report_success();
}
KR_EXPORT_ALIAS(kr_raw_disconnect)

extern "C" kr_status_record* kr_raw_transmit(const uint8_t* data, int count) {
    using namespace korrin;
    if (!transport.is_open())
        return report_error(error_no_connection, nullptr);
    if (count < 0 || (data == nullptr && count != 0))
        return report_error(error_communication, "(transmit)");
    if (!transport.write_bytes(data, count))
        return report_error(error_communication, "(transmit)");
    return report_success();
}
KR_EXPORT_ALIAS(kr_raw_transmit)

extern "C" kr_status_record* kr_raw_receive(uint8_t* buffer, int count, uint32_t* received) {
    using namespace korrin;
    if (!transport.is_open())
        return report_error(error_no_connection, nullptr);
    int got = 0;
    const bool usable = count >= 0 && (buffer != nullptr || count == 0);
    const int read = usable ? transport.read_some(buffer, count, &got) : 0;
    // The count is passed on also after a cancel, so that bytes that came first are not lost.
    if (received != nullptr)
        *received = static_cast<uint32_t>(got);
    if (!read)
        return report_error(error_communication, "(receive)");
    return report_success();
}
KR_EXPORT_ALIAS(kr_raw_receive)

extern "C" kr_status_record* kr_raw_cancelreceive() {
    using namespace korrin;
    if (!transport.is_open())
        return report_error(error_no_connection, nullptr);
    // The status goes into the shared record before the waiting receive is woken, so that the
    // receive's own result, written after it wakes, is the one left in the record.
    kr_status_record* record = report_success();
    transport.cancel_receive();
    return record;
}
KR_EXPORT_ALIAS(kr_raw_cancelreceive)
