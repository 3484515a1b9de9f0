// One connection to the target's bootloader for the length of a command: the library's
// settings from the shared options, kr_connect, the choice of the catalogue record (named, or
// identified from the part identification number), and kr_disconnect at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands.h"
#include "device_list.h"
#include "failure.h"
#include "port_check.h"

namespace korrin_cli {

// The single port of a command that serves one board: a usage failure when none or several
// are given.
std::string single_port(const shared_options& options, const char* command);

// The catalogue record --device names; null when it is not given. A usage failure when no
// record has that name or number.
const device_entry* named_device(const shared_options& options);

// The record a kr_connect parameter block is filled from, for the port and the device. A port
// name too long for the record is replaced by the device node it links to. A name that cannot be
// a serial port (empty, a file, a directory) is a usage failure with the JSON cause not_a_port.
kr_connect_params connect_params(const shared_options& options, const std::string& port,
                                 uint32_t device_id);

// A usage failure (exit 2) with the JSON cause for a problem whose cause is not_a_port; nothing
// for any other.
void refuse_if_not_a_port(const port_problem& problem);

// A usage failure when the part has no flash bank of that number.
void require_bank(const device_entry& device, unsigned bank);

// The library's settings that live outside the connect record: timeouts and the diagnostic
// log.
void apply_library_settings(const shared_options& options);

// Brings a bootloader the line left in an unknown state back to where a synchronisation works:
// one inside a binary data phase takes the synchronisation characters for data, one halfway
// through the synchronisation waits for a line, and one in command mode with its echo off
// answers "?" with nothing. data_phase_bytes line ends complete a data phase or a command (and
// are then ignored as empty lines); "A 1" turns the echo on, which the synchronisation knows,
// and sends one halfway through back to its start. What they make it answer is read away.
void settle_bootloader(const std::string& port, int baud, size_t data_phase_bytes);

class session;

// An answer that came while connecting but cannot be what the bootloader sent; seen says what
// came, for the note before the session connects again.
struct garbled_answer : failure {
    garbled_answer(int code, const std::string& text, std::string what_came = {})
        : failure(code, text),
          seen(what_came.empty()
                   ? "The connection failed (" + text + "): the line lost or garbled an answer"
                   : std::move(what_came)) {}
    std::string seen;
};

// A new connection the line would not let be made: on a noisy line one failure among others,
// not the end of a job that may connect again.
struct reconnection_failure : failure {
    explicit reconnection_failure(const failure& error)
        : failure(error.exit_code, error.what(), error) {}
};

class session;

// Text from the line as a terminal shows it: bytes outside printable ASCII as \xHH.
std::string printable(std::string_view text);

// Connects again on the session's port, with the part already known, after the bootloader is
// settled (a command or data phase the line cut short is completed first). A failure is a
// reconnection_failure.
void reconnect_settled(const shared_options& options, const session& target);

class session {
public:
    session(const shared_options& options, const std::string& port);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    const device_entry& device() const { return *device_; }
    unsigned bank() const { return options_.bank; }
    const bank_entry& flash_bank() const { return bank_of(*device_, options_.bank); }
    bool detected() const { return detected_; }
    int baud() const { return baud_; }
    const std::string& port() const { return port_; }
    // The identification number read while identifying the part (when it was).
    bool has_part_id() const { return has_part_id_; }
    uint32_t part_id() const { return part_id_; }
    const std::string& part_id_source() const { return part_id_source_; }
    // The bytes of flash each block the programming writes covers (progress offsets are
    // multiples of it).
    uint32_t flash_block() const { return flash_block_; }

    // Reads the part identification number (kr_read_signature).
    uint32_t read_part_id();
    // Leaves the target running its application: the port is closed without a reset.
    void disconnect();

private:
    // The connection, at the fastest rate asked for, and the part named or identified.
    void connect_and_identify(const device_entry* named);
    void identify();
    // Compares the chip's part identification with the named part's numbers.
    void confirm_named_part();
    // read_part_id; over the probe a failure means the part is not reached (exit 4), and the
    // advice follows the library's message.
    uint32_t read_part_id_or_advise(const std::string& probe_advice);
    // Asks the bootloader for the fastest rate the part takes, one lower for each it refuses,
    // and stays at the starting rate when it refuses them all.
    void raise_rate();
    // kr_connect, its outcome named: a failure says why (the port, nothing or garbage back)
    // and what to try, after a look at the higher rates a bootloader left in command mode may
    // still run at; a success says how the handshake went. With pass_refusal the bootloader's
    // refusal of a high-speed rate comes back as it is, for the next lower rate.
    kr_status_record open_connection(const kr_connect_params& params, bool pass_refusal = false);
    // A connection at a rate above the starting one that answers, when nothing answered there.
    bool connect_at_higher_rate(kr_connect_params params, kr_status_record& connected);

    const shared_options& options_;
    std::string port_;
    const device_entry* device_ = nullptr;
    bool connected_ = false;
    // How the session's first connection began; later ones find the bootloader as that left it.
    bool handshake_reported_ = false;
    bool detected_ = false;
    int baud_ = 0;
    bool has_part_id_ = false;
    uint32_t part_id_ = 0;
    std::optional<uint32_t> unknown_id_read_; // a part identification no catalogue entry has
    // This connection may be made again when the line garbled an answer.
    bool line_retry_allowed_ = false;
    std::string part_id_source_;
    uint32_t flash_block_ = 0;
};

} // namespace korrin_cli
