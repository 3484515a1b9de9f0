// The session's kr_connect with its outcome named: why a connection failed and what to try
// next, or how the handshake went.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "connect_diagnosis.h"
#include "failure.h"
#include "interrupt.h"
#include "output.h"
#include "port_check.h"
#include "session.h"

namespace korrin_cli {

namespace {

// The rates a bootloader may have been left at, tried briefly: a bootloader in command mode
// echoes the first "?" at once.
constexpr int quick_read_timeout_ms = 100;
constexpr int quick_attempts = 3;
// What kr_connect uses unless told otherwise.
constexpr int default_read_timeout_ms = 400;
constexpr int default_write_timeout_ms = 150;
constexpr int default_attempts = 20;

// The highest rate a bootloader of the named part, or of any part when none is named, takes.
uint32_t highest_isp_rate(const shared_options& options) {
    if (const device_entry* named = named_device(options))
        return named->max_isp_baud;
    uint32_t highest = 0;
    for (const device_entry& d : device_list())
        highest = std::max(highest, d.max_isp_baud);
    return highest;
}

std::string library_message(const kr_status_record& record) {
    return std::string(record.message, strnlen(record.message, sizeof record.message));
}

[[noreturn]] void fail_with_cause(const kr_status_record& record, const std::string& cause,
                                  std::string advice) {
    json_result().add("cause", cause);
    std::string message = library_message(record);
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    if (!message.empty() && message.back() != '.')
        message += '.';
    advice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(advice[0])));
    throw failure(interrupted() ? exit_cancelled : exit_failed, message + " " + advice,
                  record.status);
}

void report_handshake(const kr_connect_report& report) {
    json_result().add("handshake", handshake_name(report));
    if (report.handshake == KR_HANDSHAKE_IN_COMMAND_MODE)
        note("The bootloader was already in command mode (it echoed \"?\"), left there by an "
             "earlier connection");
    else if (report.handshake == KR_HANDSHAKE_EXTERNAL_LOADER)
        note("An external flash loader answered instead of the chip's ROM bootloader");
}

} // namespace

void refuse_if_not_a_port(const port_problem& problem) {
    if (problem.cause != "not_a_port")
        return;
    json_result().add("cause", problem.cause);
    usage_error(problem.advice);
}

void settle_bootloader(const std::string& port, int baud, size_t data_phase_bytes) {
    std::vector<uint8_t> bytes(data_phase_bytes + 16, '\n');
    for (const char c : std::string_view("A 1\r\n"))
        bytes.push_back(static_cast<uint8_t>(c));
    if (kr_raw_connect(port.c_str(), baud, 0, 0, "")->status != 1)
        return;
    kr_raw_transmit(bytes.data(), static_cast<int>(bytes.size()));
    uint8_t answers[256];
    uint32_t got = 0;
    while (kr_raw_receive(answers, sizeof answers, &got)->status == 1 && got > 0) {
    }
    kr_raw_disconnect();
}

void reconnect_settled(const shared_options& options, const session& target) {
    kr_disconnect();
    const kr_connect_params params =
        connect_params(options, target.port(), target.device().device_id);
    if (!options.use_probe) {
        const device_entry& device = target.device();
        settle_bootloader(target.port(), target.baud() ? target.baud() : options.baud,
                          uint64_t{device.copy_block_size} + device.ram_chunk_size);
    }
    try {
        check(kr_connect(&params, sizeof params));
    } catch (const failure& error) {
        if (error.exit_code == exit_cancelled)
            throw;
        throw reconnection_failure(error);
    }
    note("Connected again to %s on %s", target.device().name, target.port().c_str());
}

kr_status_record session::open_connection(const kr_connect_params& params, bool pass_refusal) {
    kr_status_record record;
    if (options_.use_probe) {
        record = *kr_connect(&params, sizeof params);
        if (record.status != 1 && !pass_refusal)
            check(&record);
        return record;
    }
    record = *kr_connect(&params, sizeof params);
    const kr_connect_report report = *kr_report_connect();
    if (line_retry_allowed_ && garbled_handshake(report))
        throw garbled_answer(exit_failed, library_message(record),
                             "The bootloader's answers came back garbled (noise on the line?)");
    const bool handshake_done =
        record.status == 1 || (pass_refusal && !autobaud_failed(report) && !open_failed(report));
    if (handshake_done) {
        if (!handshake_reported_)
            report_handshake(report);
        handshake_reported_ = true;
        return record;
    }
    if (open_failed(report)) {
        const port_problem problem = check_port_opening(params.port);
        refuse_if_not_a_port(problem);
        if (!problem.cause.empty())
            fail_with_cause(record, problem.cause, problem.advice);
    }
    if (autobaud_failed(report) && !interrupted()) {
        if (params.highspeed == 0 && connect_at_higher_rate(params, record))
            return record;
        const std::string holders = other_port_holders(params.port);
        if (!holders.empty())
            fail_with_cause(record, "port_busy",
                            "another program has the port open too (" + holders +
                                ") and may take the bootloader's answers: close it and try "
                                "again");
        const connect_cause seen =
            autobaud_cause(handshake_bytes(report), params.baud_rate, params.hwconfig);
        fail_with_cause(record, seen.cause, seen.advice);
    }
    check(&record);
    return record;
}

bool session::connect_at_higher_rate(kr_connect_params params, kr_status_record& connected) {
    // A board whose adapter resets the chip on connecting starts its bootloader afresh, at
    // whatever rate the host sends.
    if (params.hwconfig != 0)
        return false;
    static constexpr int rates[] = {460800, 230400};
    const int starting = params.baud_rate;
    const uint32_t highest = highest_isp_rate(options_);
    kr_set_autobaud_configuration(quick_read_timeout_ms, default_write_timeout_ms, quick_attempts);
    bool found = false;
    for (int rate : rates) {
        if (rate <= starting || static_cast<uint32_t>(rate) > highest || interrupted())
            continue;
        params.baud_rate = rate;
        const kr_status_record* record = kr_connect(&params, sizeof params);
        if (record->status == 1) {
            connected = *record;
            found = true;
            note("Nothing answered at %d baud, but the bootloader answered at %d, the rate an "
                 "earlier --highspeed connection left it at; korrin goes on at %d (a reset "
                 "brings it back to the starting rate)",
                 starting, rate, rate);
            json_result().add("handshake", "left_at_higher_rate");
            handshake_reported_ = true;
            break;
        }
    }
    kr_set_autobaud_configuration(default_read_timeout_ms, default_write_timeout_ms,
                                  default_attempts);
    return found;
}

} // namespace korrin_cli
