#include "session.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "KorrinLines.h"
#include "KorrinParts.h"
#include "KorrinRecovery.h"
#include "KorrinSpeed.h"
#include "interrupt.h"
#include "numbers.h"
#include "output.h"
#include "port_check.h"

namespace korrin_cli {

namespace {

// Connected before the part is known. Identification only needs the part-ID command, which
// works alike on every part; LPC1768's record expects one identification line.
constexpr uint32_t provisional_device_id = 2008;

const device_entry& two_line_record() {
    for (const device_entry& d : device_list()) {
        if (d.part_id_words == 2)
            return d;
    }
    return *find_device_by_id(provisional_device_id);
}

int linefeed_flags(const std::string& text) {
    if (text == "auto")
        return 4;
    if (text == "crlf")
        return 0;
    if (text == "cr")
        return 3;
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '7')
        return text[0] - '0';
    usage_error("malformed --linefeeds \"" + text + "\": expected auto, crlf, cr or 0 to 7");
}

std::string trimmed(const char* text) {
    std::string s(text);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(s.begin());
    return s;
}

// The rates a high-speed connection may ask for, fastest first: those above the starting rate
// that the part's bootloader accepts and --max-baud allows.
std::vector<int> high_speed_rates(const shared_options& options, const device_entry& device) {
    static constexpr int standard_rates[] = {230400, 115200, 57600, 38400, 19200, 9600};
    std::vector<int> rates;
    for (int rate : standard_rates) {
        if (rate > options.baud && rate <= options.max_baud &&
            static_cast<uint32_t>(rate) <= device.max_isp_baud)
            rates.push_back(rate);
    }
    return rates;
}

// The rate change failed on the bootloader's answer (17 for a rate it does not take) rather than
// on the link.
bool refused_rate(const kr_status_record& record) {
    return record.status == KR_ERROR_FAILED && kr_report_failure()->kind == KR_FAILURE_REFUSED;
}

} // namespace

std::string single_port(const shared_options& options, const char* command) {
    if (options.use_probe)
        return options.ports.empty() ? std::string("probe") : options.ports.front();
    if (options.ports.empty())
        usage_error("no port: give --port or set KORRIN_PORT");
    if (options.ports.size() > 1)
        usage_error(std::string("several ports given: only `program` serves several boards at "
                                "once, `") +
                    command + "` takes one --port");
    return options.ports.front();
}

const device_entry* named_device(const shared_options& options) {
    if (options.device.empty())
        return nullptr;
    const device_entry* device = find_device(options.device);
    if (device)
        return device;
    std::string similar;
    int count = 0;
    for (const device_entry& d : device_list()) {
        if (name_matches(d.name, options.device) && count++ < 8)
            similar += std::string(count > 1 ? ", " : "") + d.name;
    }
    usage_error(
        "unknown device \"" + options.device + "\"" +
        (similar.empty() ? "; `korrin devices` lists them" : "; did you mean " + similar + "?"));
}

namespace {

// The connect record holds 49 characters of port name; a longer name (the persistent names
// under /dev/serial/by-id are about 60) is a link, and the device node it leads to is short.
std::string port_for_record(const std::string& port, size_t limit) {
    if (port.size() <= limit)
        return port;
    const std::string too_long =
        "port name \"" + port + "\" is longer than " + std::to_string(limit) + " characters";
    std::error_code error;
    const std::string resolved = std::filesystem::canonical(port, error).string();
    if (error)
        usage_error(too_long + " and does not lead to a device: " + error.message());
    if (resolved.size() > limit)
        usage_error(too_long + ", and so is the device it leads to, \"" + resolved + "\"");
    return resolved;
}

} // namespace

kr_connect_params connect_params(const shared_options& options, const std::string& given_port,
                                 uint32_t device_id) {
    kr_connect_params params{};
    if (!options.use_probe)
        refuse_if_not_a_port(check_port_name(given_port));
    const std::string port = port_for_record(given_port, sizeof params.port - 1);
    if (options.probe_serial.size() >= sizeof params.probe_serial)
        usage_error("probe serial number \"" + options.probe_serial + "\" is longer than " +
                    std::to_string(sizeof params.probe_serial - 1) + " characters");
    if (options.highspeed && options.osc_mhz == 0.0)
        usage_error("--highspeed needs the oscillator frequency (--osc)");
    params.osc_mhz = options.osc_mhz;
    std::memcpy(params.port, port.c_str(), port.size());
    params.baud_rate = options.baud;
    params.device_id = static_cast<int32_t>(device_id);
    params.highspeed = options.highspeed ? 1 : 0;
    params.half_duplex = options.half_duplex ? 1 : 0;
    params.hwconfig = options.hwconfig;
    params.t1_ms = options.t1_ms;
    params.t2_ms = options.t2_ms;
    params.baud_rate_limit = options.max_baud;
    params.interface_type = options.use_probe ? 7 : 0;
    params.bank = static_cast<int32_t>(options.bank);
    params.linefeed_flags = linefeed_flags(options.linefeeds);
    params.post_open_delay_ms = options.post_open_delay_ms;
    std::memcpy(params.probe_serial, options.probe_serial.c_str(), options.probe_serial.size());
    return params;
}

// Binary transfers: failed blocks or chunks one transfer sends or reads again (KorrinRecovery.h).
constexpr int line_recovery_retries = 10;

void apply_library_settings(const shared_options& options) {
    kr_recovery_configure(line_recovery_retries);
    // --linefeeds cr means it: replies that end in CR are not waited on for an LF (KorrinLines.h).
    kr_lines_trust_cr(1);
    // The probe link's frames are its own business; on the serial port each copy to flash is
    // as large as the part allows, for fewer round trips.
    kr_speed_configure(options.use_probe ? 0 : 1);
    if (!options.timeouts.empty()) {
        const timeout_pair timeouts = parse_timeouts(options.timeouts);
        kr_set_timeouts(static_cast<int>(timeouts.short_s), static_cast<int>(timeouts.long_s));
    }
    if (!options.log_file.empty()) {
        if (options.log_file.size() > 259)
            usage_error("log file name longer than 259 characters");
        std::FILE* probe = std::fopen(options.log_file.c_str(), "ab");
        if (!probe)
            usage_error("cannot write the log file \"" + options.log_file +
                        "\": " + std::strerror(errno));
        std::fclose(probe);
        kr_select_debug_mode(1, options.log_file.c_str());
    }
}

namespace {

// A first connection, or the identification after it, is made again this often when the line
// garbled or lost an answer.
constexpr int line_failure_connect_retries = 2;

// What the line did to a connection that is worth making again, for the note; empty when the
// failure is not the line's.
std::string lost_on_the_line(const failure& error) {
    if (const auto* garbled = dynamic_cast<const garbled_answer*>(&error))
        return garbled->seen;
    if (error.exit_code == exit_failed && error.library_status == KR_ERROR_COMMUNICATION &&
        error.report.kind == KR_FAILURE_LINE)
        return garbled_answer(exit_failed, error.what()).seen;
    return {};
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        }
    }
    return out;
}

session::session(const shared_options& options, const std::string& port)
    : options_(options), port_(port) {
    const device_entry* named = named_device(options);
    if (named)
        require_bank(*named, options.bank);
    apply_library_settings(options);
    stop_if_interrupted();

    for (int attempt = 0;; ++attempt) {
        line_retry_allowed_ = attempt < line_failure_connect_retries;
        try {
            connect_and_identify(named);
            break;
        } catch (const failure& error) {
            disconnect(); // the destructor does not run for a constructor that throws
            const std::string seen = lost_on_the_line(error);
            if (!line_retry_allowed_ || interrupted() || seen.empty())
                throw;
            note("%s; connecting again", seen.c_str());
            settle_bootloader(port_, options.baud, 0);
        } catch (...) {
            disconnect();
            throw;
        }
    }
    note("Connected to %s on %s%s", device_->name, port_.c_str(),
         baud_ ? (" at " + std::to_string(baud_) + " baud").c_str() : "");
}

void session::connect_and_identify(const device_entry* named) {
    kr_connect_params params =
        connect_params(options_, port_, named ? named->device_id : provisional_device_id);
    // The rate goes up on this connection once the part is known: a second handshake at the
    // higher rate would find the bootloader in command mode at this one, and an unknown part's
    // rates are known only once it is identified.
    params.highspeed = 0;
    const kr_status_record connected = open_connection(params);
    connected_ = true;
    baud_ = static_cast<int>(result_word(connected, 0));
    stop_if_interrupted();
    if (named) {
        device_ = named;
    } else {
        identify();
        require_bank(*device_, options_.bank);
    }
    if (options_.highspeed)
        raise_rate();
    stop_if_interrupted();
    if (named && !options_.no_id_check)
        confirm_named_part();
    flash_block_ = result_word(*kr_speed_copy_size(), 0);
}

void session::raise_rate() {
    if (options_.use_probe)
        return; // the probe link has no rate to raise
    for (int rate : high_speed_rates(options_, *device_)) {
        const kr_status_record record = *kr_speed_set_baud(rate);
        if (record.status == 1) {
            baud_ = rate;
            return;
        }
        if (!refused_rate(record))
            check(&record);
        // The bootloader stays at the starting rate and takes the next lower one.
        note("The bootloader refused %d baud", rate);
        stop_if_interrupted();
    }
}

session::~session() {
    if (connected_)
        kr_disconnect();
}

void session::disconnect() {
    if (connected_) {
        connected_ = false;
        kr_disconnect();
    }
}

uint32_t session::read_part_id() {
    const kr_status_record* answer = kr_parts_identify(nullptr, 0);
    if (answer->status == KR_PARTS_NOT_NUMBER) {
        const std::string text = trimmed(answer->message);
        throw garbled_answer(exit_failed,
                             "the part identification \"" + printable(text) + "\" is not a number");
    }
    const uint32_t value = result_word(check(answer, KR_PARTS_SEVERAL, KR_PARTS_UNKNOWN), 4);
    has_part_id_ = true;
    part_id_ = value;
    return value;
}

void require_bank(const device_entry& device, unsigned bank) {
    if (bank == 0 || static_cast<int>(bank) < device.banks)
        return;
    std::string banks;
    if (device.banks <= 0)
        banks = "no flash bank";
    else if (device.banks == 1)
        banks = "one flash bank, 0";
    else
        banks = "flash banks 0 to " + std::to_string(device.banks - 1);
    usage_error(std::string(device.name) + " has " + banks + "; it has no bank " +
                std::to_string(bank));
}

void session::confirm_named_part() {
    // A wrong --device gives the tool another part's sector numbers and sizes: an erase by
    // those numbers hits sectors of the real chip that hold something else.
    const uint32_t value =
        read_part_id_or_advise(std::string("the USB probe link, set up for ") + device_->name +
                               ", cannot read the part identification: is the chip an " +
                               device_->name + "? (--no-id-check skips this check)");
    if (!has_listed_id(*device_) || id_is_of(value, *device_))
        return;
    const part_match match = parts_with_id(value);
    std::string whose;
    for (const device_entry* d : match.candidates)
        whose += std::string(whose.empty() ? "" : " or ") + d->name;
    whose = whose.empty() ? "not " + std::string(device_->name) + "'s (nor any part's korrin knows)"
                          : whose + "'s, not " + device_->name + "'s";
    json_result().add("part_id", value);
    json_result().add("cause", "wrong_part");
    throw failure(exit_unknown_part, "the chip's part identification " + hex32(value) + " is " +
                                         whose +
                                         ": name the right part with --device, or give "
                                         "--no-id-check to go on with " +
                                         device_->name);
}

uint32_t session::read_part_id_or_advise(const std::string& probe_advice) {
    try {
        return read_part_id();
    } catch (const failure& error) {
        // The probe is set up for the connect record's part and refuses commands when that
        // does not fit the chip.
        if (!options_.use_probe || error.exit_code == exit_cancelled)
            throw;
        throw failure(exit_unknown_part, std::string(error.what()) + "; " + probe_advice, error);
    }
}

void session::identify() {
    // Over the probe only a named part can be reached.
    uint32_t value = read_part_id_or_advise("over the USB probe link name the part with --device");
    bool read_two_lines = false;
    if (value == 0) {
        // Some LPC18xx/43xx give 0 as the first word and the number as the second, which only
        // a two-line record reads.
        check(kr_select_device(static_cast<int>(two_line_record().device_id), options_.bank));
        value = read_part_id();
        read_two_lines = true;
    }
    const part_match match = parts_with_id(value);
    part_id_source_ = match.manual;
    const std::string number = hex32(value) + " (" + std::to_string(value) + ")";
    json_result().add("part_id", value);
    if (match.candidates.empty()) {
        const std::string text = "part identification " + number +
                                 " is not one korrin knows; name the part with --device (see "
                                 "`korrin devices`)";
        // A digit lost on the line makes an unknown number too: the same one read on a new
        // connection is the part's.
        const bool first_reading = unknown_id_read_ != value;
        unknown_id_read_ = value;
        if (first_reading)
            throw garbled_answer(exit_unknown_part, text);
        throw failure(exit_unknown_part, text);
    }
    if (match.candidates.size() > 1) {
        std::string names;
        std::vector<std::string> encoded;
        for (const device_entry* d : match.candidates) {
            names += std::string(names.empty() ? "" : ", ") + d->name;
            encoded.push_back(json_string(d->name));
        }
        json_result().add_array("candidates", encoded);
        throw failure(exit_unknown_part, "part identification " + number + " fits several parts: " +
                                             names + "; choose one with --device");
    }
    device_ = match.candidates.front();
    detected_ = true;
    check(kr_select_device(static_cast<int>(device_->device_id), options_.bank));
    if (device_->part_id_words > 1 && !read_two_lines) {
        // The provisional record read one identification line; the second is still on the
        // line. Reading the number again with the right record takes it off.
        read_part_id();
    }
}

} // namespace korrin_cli
