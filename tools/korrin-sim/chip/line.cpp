// The bootloader's side of the line: autobaud, synchronisation, echo, assembling text lines,
// ESC, and sending replies.
#include "chip_state.h"

#include <algorithm>

namespace sim {
namespace {

constexpr size_t max_line = 255;
constexpr uint8_t esc = 0x1B;

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

void echo_byte(chip& c, uint8_t byte) {
    if (c.echo)
        send(c, std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

void lose_sync(chip& c) {
    c.state = mode::autobaud;
    set_baud(c, 0);
}

// ESC: the line being received and any text data phase are dropped.
void abandon(chip& c) {
    c.line.clear();
    c.line_pending = false;
    switch (c.state) {
    case mode::sync_word:
    case mode::sync_crystal:
        lose_sync(c);
        break;
    case mode::write_uu:
    case mode::read_uu_answer:
        c.state = mode::command;
        break;
    default:
        break;
    }
}

void finish_line(chip& c) {
    std::string text = std::move(c.line);
    c.line.clear();
    switch (c.state) {
    case mode::sync_word:
        if (text == "Synchronized") {
            reply(c, "OK");
            c.state = mode::sync_crystal;
        } else {
            lose_sync(c);
        }
        break;
    case mode::sync_crystal:
        if (all_digits(text)) {
            reply(c, "OK");
            c.state = mode::command;
            emit(c, "synchronized",
                 {number_field("baud", c.baud), number_field("crystal_khz", std::stoull(text))});
        } else {
            lose_sync(c);
        }
        break;
    case mode::command:
        run_command(c, text);
        break;
    case mode::write_uu:
        write_uu_line(c, text);
        break;
    case mode::read_uu_answer:
        read_answer_line(c, text);
        break;
    default:
        break;
    }
}

// The CR that ends a line of a UUencoded "W" data phase, when a placed fault loses its echo.
bool echo_cr_lost(chip& c, uint8_t byte) {
    if (byte != '\r' || c.state != mode::write_uu || c.line.empty())
        return false;
    const auto& lost = c.options.lose_echo_crs;
    return std::find(lost.begin(), lost.end(), ++c.uu_write_lines) != lost.end();
}

void text_byte(chip& c, uint8_t byte) {
    if (!echo_cr_lost(c, byte))
        echo_byte(c, byte);
    if (byte == esc) {
        abandon(c);
        return;
    }
    if (byte == '\r' || byte == '\n') {
        if (c.line.empty())
            return; // further line ends are ignored
        if (byte == '\r')
            c.line_pending = true;
        else
            finish_line(c);
        return;
    }
    if (c.line.size() < max_line)
        c.line += static_cast<char>(byte);
}

} // namespace

std::string_view line_end(const chip& c) {
    return c.options.no_lf && !c.options.probe_link ? "\r" : "\r\n";
}

void send(chip& c, std::string_view bytes) {
    if (bytes.empty() || c.options.silent)
        return;
    if (c.options.garble_sent_bytes.empty()) {
        c.bytes_sent += bytes.size();
        c.io->send(bytes);
        return;
    }
    std::string sent(bytes);
    for (char& byte : sent) {
        const uint64_t number = ++c.bytes_sent;
        if (std::find(c.options.garble_sent_bytes.begin(), c.options.garble_sent_bytes.end(),
                      number) != c.options.garble_sent_bytes.end())
            byte = static_cast<char>(byte ^ 0x5A);
    }
    c.io->send(sent);
}

void reply_data_line(chip& c, std::string_view line) {
    std::string out(line);
    out += line_end(c);
    send(c, out);
}

void reply(chip& c, std::string_view line) {
    reply_data_line(c, line);
    emit(c, "reply", {text_field("line", line)});
}

void reply_code(chip& c, int code) {
    reply(c, std::to_string(code));
}

void set_baud(chip& c, uint32_t rate) {
    if (c.baud == rate)
        return;
    c.baud = rate;
    emit(c, "baud", {number_field("rate", rate)});
}

void set_echo(chip& c, bool on) {
    if (c.echo == on)
        return;
    c.echo = on;
    emit(c, "echo", {flag_field("on", on)});
}

void answer_autobaud(chip& c, uint32_t host_baud) {
    // The bootloader synchronises at the rates its ISP chapter lists and no faster (the README's
    // autobaud rule): a "?" sent faster is not taken for one, and nothing answers it.
    const uint32_t fastest = c.p->fam->baud_rates.back();
    if (host_baud > fastest) {
        emit(c, "autobaud_refused",
             {number_field("baud", host_baud), number_field("max", fastest)});
        return;
    }
    set_baud(c, host_baud);
    emit(c, "autobaud", {number_field("baud", host_baud)});
    if (c.options.external_bl) {
        send(c, "VS");
        reply(c, "NORDAKIT");
        c.state = mode::command;
        return;
    }
    reply(c, "Synchronized");
    c.state = mode::sync_word;
}

void finish_pending_line(chip& c) {
    if (!c.line_pending)
        return;
    c.line_pending = false;
    finish_line(c);
}

void bootloader_receive(chip& c, uint8_t byte) {
    switch (c.state) {
    case mode::write_binary:
        write_binary_byte(c, byte);
        break;
    case mode::faim_write:
        faim_byte(c, byte);
        break;
    case mode::sync_word:
    case mode::sync_crystal:
    case mode::command:
    case mode::write_uu:
    case mode::read_uu_answer:
        text_byte(c, byte);
        break;
    default:
        break;
    }
}

void chip_abort(chip& c) {
    if (!is_bootloader(c.state))
        return;
    if (c.state == mode::write_binary || c.state == mode::faim_write) {
        c.xfer = {};
        c.faim_bytes.clear();
        c.state = mode::command;
    }
    abandon(c);
    emit(c, "abort");
}

void receive_line_feed_after_cr(chip& c) {
    echo_byte(c, '\n');
    finish_pending_line(c);
}

} // namespace sim
