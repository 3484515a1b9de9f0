// kr_connect, kr_disconnect and kr_cancelautobaud: from nothing open to the bootloader waiting in
// command mode, and back.
#include <cstring>

#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "devices/select_device.h"
#include "frame/export.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/autobaud.h"
#include "log/log.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace korrin {

namespace {

constexpr int connect_params_size = 1155;

// The name of the catalogue record for device_id; with several, the last. Null when none.
const char* catalogue_name(int32_t device_id) {
    const char* name = nullptr;
    const device_record* table = device_table();
    for (int i = 0; i < device_table_size(); ++i) {
        if (table[i].device_id == static_cast<uint32_t>(device_id))
            name = table[i].name;
    }
    return name;
}

// A fixed-size text field of the host's record, which need not be NUL-terminated.
template <size_t n> struct field_text {
    char text[n + 1];
    explicit field_text(const char (&field)[n]) {
        std::memcpy(text, field, n);
        text[n] = '\0';
    }
};

kr_status_record* close_and_fail(session& s, int code, const char* detail) {
    s.link.close();
    return report_error(code, detail);
}

// How far the attempt came, into the connect report; the record is passed on.
kr_status_record* ended(kr_connect_result result, kr_status_record* record) {
    kr_connect_report& report = connect_report();
    report.result = result;
    report.status = record->status;
    if (result != KR_CONNECT_CONNECTED) {
        report.handshake = KR_HANDSHAKE_NONE;
        report.baud_rate = 0;
    }
    if (result == KR_CONNECT_PORT_SETUP_FAILED || result == KR_CONNECT_OPEN_FAILED)
        failure_report().kind = KR_FAILURE_PORT;
    watch_received(false);
    return record;
}

kr_handshake handshake_of(int outcome, int achieved, int baud_rate) {
    switch (outcome) {
    case autobaud_answering:
        return KR_HANDSHAKE_SYNCHRONISED;
    case autobaud_in_command_mode:
        return achieved != baud_rate ? KR_HANDSHAKE_AT_OTHER_RATE : KR_HANDSHAKE_IN_COMMAND_MODE;
    case autobaud_initial_rate:
        return KR_HANDSHAKE_IN_COMMAND_MODE;
    case autobaud_external_flash:
        return KR_HANDSHAKE_EXTERNAL_LOADER;
    default:
        return KR_HANDSHAKE_NONE;
    }
}

// What the connect record asks of the line, the pins and the crystal, into the session.
void adopt_connect_record(session& s, const kr_connect_params& params) {
    s.lines.half_duplex = params.half_duplex;
    s.link.wiring.hwconfig = params.hwconfig;
    s.link.wiring.t1_ms = params.t1_ms;
    s.link.wiring.t2_ms = params.t2_ms;
    s.osc_mhz = params.osc_mhz;
    const linefeed_choice linefeeds = linefeeds_from_flags(params.linefeed_flags);
    s.lines.auto_linefeed = linefeeds.auto_linefeed;
    s.lines.tx_linefeed = linefeeds.tx_linefeed;
    s.lines.rx_linefeed = linefeeds.rx_linefeed;
}

kr_status_record* connect(session& s, const kr_connect_params& params) {
    fast::end_held_loader(s);
    if (params.highspeed != 0 && params.osc_mhz == 0.0)
        return ended(KR_CONNECT_INVALID_PARAMETERS,
                     report_error(error_invalid_value, "Oscillator frequency must be valid to use "
                                                       "high speed communications mode"));

    adopt_connect_record(s, params);

    if (!select_transport(s.link, params.interface_type))
        return ended(KR_CONNECT_PORT_SETUP_FAILED,
                     report_error(error_failed, s.link.last_error_text()));
    uint8_t forced = 0, rx_linefeed = 0, tx_linefeed = 0;
    s.link.forced_linefeeds(&forced, &rx_linefeed, &tx_linefeed);
    if (forced != 0) {
        s.lines.auto_linefeed = 0;
        s.lines.tx_linefeed = tx_linefeed;
        s.lines.rx_linefeed = rx_linefeed;
        log_printf("Interface has forced linefeeds to: TX linefeed=%d, RX linefeed=%d\n",
                   tx_linefeed, rx_linefeed);
    }
    if (!s.link.prepare_open())
        return ended(KR_CONNECT_PORT_SETUP_FAILED,
                     report_error(error_failed, s.link.last_error_text()));

    field_text port(params.port);
    log_config(params.osc_mhz, port.text, params.baud_rate, params.device_id,
               catalogue_name(params.device_id), params.highspeed, params.clocks,
               params.half_duplex, params.hwconfig, params.t1_ms, params.t2_ms,
               params.baud_rate_limit, params.use_icp, params.interface_type, params.linefeed_flags,
               params.post_open_delay_ms);

    kr_status_record* selection =
        select_device(s, params.device_id, static_cast<unsigned int>(params.bank));
    if (selection->status < 0)
        return ended(KR_CONNECT_NO_DEVICE, selection);

    field_text probe_serial(params.probe_serial);
    if (!s.link.open(port.text, probe_serial.text))
        return ended(KR_CONNECT_OPEN_FAILED,
                     report_error(error_communication, s.link.last_error_text()));
    int32_t handle = s.link.native_handle();
    if (!s.link.configure(params.baud_rate, 1, device_of(s.target), s.osc_mhz))
        return ended(KR_CONNECT_PORT_SETUP_FAILED,
                     close_and_fail(s, error_communication, "(configuration)"));
    if (params.post_open_delay_ms > 0)
        sleep_ms(static_cast<uint32_t>(params.post_open_delay_ms));

    int achieved = params.baud_rate;
    watch_received(true);
    int outcome = autobaud(s, params.osc_mhz, params.highspeed, params.baud_rate, &achieved,
                           params.baud_rate_limit, s.autobaud.read_timeout_ms,
                           s.autobaud.write_timeout_ms, s.autobaud.attempts);
    if (outcome == autobaud_silent)
        return ended(KR_CONNECT_NO_ANSWER,
                     close_and_fail(s, error_failed, " Failed to autobaud - step 1."));
    if (outcome == autobaud_answering) {
        // A failed frequency exchange (-18) leaves a usable connection.
        int synchronised = synchronise(s, params.osc_mhz);
        if (synchronised == result_comm_failed)
            return ended(KR_CONNECT_LINE_FAILED,
                         close_and_fail(s, error_communication, transmit_receive_detail));
        if (synchronised == error_baud_rate)
            return ended(KR_CONNECT_NOT_SYNCHRONISED,
                         close_and_fail(s, error_baud_rate, "(failed to autobaud - step 2)"));
    }
    if ((outcome == autobaud_answering || outcome == autobaud_initial_rate) &&
        params.highspeed != 0) {
        int switched =
            switch_baud(s, params.osc_mhz, params.baud_rate, &achieved, params.baud_rate_limit);
        if (switched < 0)
            return ended(KR_CONNECT_RATE_FAILED, report_error(switched, nullptr));
    }

    if (s.link.has_baud_rate() == 0)
        achieved = 0;
    put_result_u32(0, static_cast<uint32_t>(achieved));
    put_result_u32(4, static_cast<uint32_t>(handle));
    status.result_data[8] = outcome == autobaud_external_flash ? 1 : 0;
    log_line(log_message, "kr_connect successful");
    connect_report().handshake = handshake_of(outcome, achieved, params.baud_rate);
    connect_report().baud_rate = achieved;
    return ended(KR_CONNECT_CONNECTED, report_success());
}

} // namespace

} // namespace korrin

extern "C" kr_status_record* kr_connect(const kr_connect_params* params, int params_size) {
    using namespace korrin;
    session& s = library_session();
    log_line(log_message, "kr_connect started");
    connect_report() = {};
    if (params_size != connect_params_size || params == nullptr)
        return ended(KR_CONNECT_INVALID_PARAMETERS,
                     report_error(error_unsupported, "Only COM connections supported."));
    return connect(s, *params);
}
KR_EXPORT_ALIAS(kr_connect)

extern "C" kr_status_record* kr_disconnect(void) {
    using namespace korrin;
    session& s = library_session();
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    fast::end_held_loader(s);
    log_line(log_message, "kr_disconnect - closing comport");
    s.link.close();
    return report_success();
}
KR_EXPORT_ALIAS(kr_disconnect)

// The handshake cannot be interrupted; the entry exists for hosts that call it.
extern "C" kr_status_record* kr_cancelautobaud(void) {
    return korrin::report_success();
}
KR_EXPORT_ALIAS(kr_cancelautobaud)
