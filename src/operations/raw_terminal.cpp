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
void set_lines(korrin::transport_link& link, int line_mode) {
    using namespace korrin;
    if (line_mode < 1 || line_mode > 4)
        return;
    const bool isp_asserted = line_mode == 2 || line_mode == 4;
    const bool rst_asserted = line_mode == 3 || line_mode == 4;
    if (isp_asserted)
        assert_isp(link);
    else
        release_isp(link);
    if (rst_asserted)
        assert_rst(link);
    else
        release_rst(link);
}

} // namespace

extern "C" kr_status_record* kr_raw_connect(const char* port, int baud_rate, int line_mode,
                                            int interface_type, const char* probe_serial) {
    using namespace korrin;
    session& s = library_session();
    fast::end_held_loader(s);
    s.lines.half_duplex = 0;
    s.link.wiring.hwconfig = 0;
    s.link.wiring.t1_ms = raw_t1_ms;
    s.link.wiring.t2_ms = raw_t2_ms;
    if (!select_transport(s.link, interface_type))
        return report_error(error_unsupported, s.link.last_error_text());
    if (!s.link.prepare_open())
        return report_error(error_no_connection, s.link.last_error_text());
    if (!s.link.open(port != nullptr ? port : "", probe_serial != nullptr ? probe_serial : ""))
        return report_error(error_communication, s.link.last_error_text());
    const int32_t handle = s.link.native_handle();
    if (!s.link.configure(baud_rate, 1, device_of(s.target), s.osc_mhz)) {
        s.link.close();
        return report_error(error_communication, "(configuration)");
    }
    set_lines(s.link, line_mode);
    log_line(log_message, "Raw connection started");
    put_result_u32(0, s.link.has_baud_rate() != 0 ? static_cast<uint32_t>(baud_rate) : 0);
    put_result_u32(4, static_cast<uint32_t>(handle));
    return report_success();
}
KR_EXPORT_ALIAS(kr_raw_connect)

extern "C" kr_status_record* kr_raw_disconnect() {
    using namespace korrin;
    session& s = library_session();
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    fast::end_held_loader(s);
    s.link.use_short_timeouts();
    s.link.close();
    log_line(log_message, "Raw connection ended");
    return report_success();
}
KR_EXPORT_ALIAS(kr_raw_disconnect)

extern "C" kr_status_record* kr_raw_transmit(const uint8_t* data, int count) {
    using namespace korrin;
    session& s = library_session();
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    if (count < 0 || (data == nullptr && count != 0))
        return report_error(error_communication, "(transmit)");
    fast::end_held_loader(s);
    if (!s.link.write_bytes(data, count))
        return report_error(error_communication, "(transmit)");
    return report_success();
}
KR_EXPORT_ALIAS(kr_raw_transmit)

extern "C" kr_status_record* kr_raw_receive(uint8_t* buffer, int count, uint32_t* received) {
    using namespace korrin;
    session& s = library_session();
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    int got = 0;
    const bool usable = count >= 0 && (buffer != nullptr || count == 0);
    const int read = usable ? s.link.read_some(buffer, count, &got) : 0;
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
    session& s = library_session();
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    // The status goes into the shared record before the waiting receive is woken, so that the
    // receive's own result, written after it wakes, is the one left in the record.
    kr_status_record* record = report_success();
    s.link.cancel_receive();
    return record;
}
KR_EXPORT_ALIAS(kr_raw_cancelreceive)
