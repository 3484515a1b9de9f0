// The host's sessions (open, close), its modem-control lines and the dump.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <termios.h>

#include "shell/shell.h"

namespace sim {

namespace {

// ---- Pins --------------------------------------------------------------------------------

void set_pins(shell& s, bool new_dtr, bool new_rts, const char* cause, double modelled_at,
              int64_t now) {
    if (new_dtr == s.dtr && new_rts == s.rts)
        return;
    const bool entering_reset = new_dtr && !s.dtr;
    s.dtr = new_dtr;
    s.rts = new_rts;
    // DTR and RTS drive RST and ISP through inverting level shifters: a line set holds its
    // pin low.
    s.event(std::string("{\"type\":\"pins\",\"dtr\":") + (s.dtr ? "1" : "0") +
            ",\"rts\":" + (s.rts ? "1" : "0") + ",\"rst_low\":" + (s.dtr ? "true" : "false") +
            ",\"isp_low\":" + (s.rts ? "true" : "false") + ",\"cause\":\"" + cause + "\"}");
    if (entering_reset) {
        // A chip held in reset stops sending: what has not left it yet never will.
        std::erase_if(s.outbound, [now](const outbound_byte& b) { return b.departs > now; });
        s.tx_free = std::min(s.tx_free, now);
    }
    // A reset cuts short whatever the chip was busy with.
    begin_chip_step(s, now, modelled_at);
    chip_set_pins(*s.target, s.dtr, s.rts);
    end_chip_step(s);
}

bool hangs_up_on_close(const shell& s) {
    termios tio{};
    return tcgetattr(s.port.master, &tio) == 0 && (tio.c_cflag & HUPCL) != 0;
}

} // namespace

void read_pins(shell& s, int64_t now) {
    for (const std::string& text : read_pins_messages(s.pins)) {
        const pins_message message = parse_pins_message(text);
        const double modelled = host_action(s, now);
        if (message.line_break)
            s.event(std::string("{\"type\":\"break\",\"on\":") +
                    (*message.line_break ? "true" : "false") + "}");
        if (message.low_latency)
            adapter_low_latency(s, *message.low_latency);
        set_pins(s, message.dtr.value_or(s.dtr), message.rts.value_or(s.rts), "host", modelled,
                 now);
    }
}

// ---- Host open and close -----------------------------------------------------------------

void host_closed(shell& s, int64_t now) {
    s.host_open = false;
    s.event("{\"type\":\"host\",\"state\":\"closed\"}");
    if (s.line_cut) {
        s.line_cut = false;
        ++s.next_cut;
    }
    discard_unread_output(s.port, s.watch);
    s.lost_while_closed += s.outbound.size();
    s.outbound.clear();
    // As a serial port does on its last close with HUPCL set, DTR and RTS drop, which releases
    // RST and ISP.
    if (hangs_up_on_close(s))
        set_pins(s, false, false, "close", std::max(s.account.chip_free, s.account.rx_free), now);
}

void host_opened(shell& s, int64_t now) {
    s.host_open = true;
    s.host_opened_at = now;
    s.host_bytes = 0;
    host_reconnected(s.account);
    // The count lets a test place --garble-sent-byte in a later connection.
    char text[80];
    std::snprintf(text, sizeof text, "{\"type\":\"host\",\"state\":\"open\",\"target_sent\":%llu}",
                  static_cast<unsigned long long>(chip_bytes_sent(*s.target)));
    s.event(text);
}

// ---- Dump --------------------------------------------------------------------------------

void write_dump(shell& s) {
    if (s.options.dump.empty()) {
        std::fputs("korrin-sim: no --dump folder, nothing written\n", stderr);
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(s.options.dump, ignored);
    std::string error;
    if (!chip_dump(*s.target, s.options.dump, error))
        std::fprintf(stderr, "korrin-sim: dump: %s\n", error.c_str());
    // Written last and renamed into place: its presence means the dump is complete.
    const std::filesystem::path final_path =
        std::filesystem::path(s.options.dump) / "accounting.json";
    const std::filesystem::path temporary = final_path.string() + ".tmp";
    {
        std::ofstream out(temporary);
        out << summary_json(summarize(s.account), s.realtime()) << '\n';
    }
    std::filesystem::rename(temporary, final_path, ignored);
    s.event("{\"type\":\"dump\",\"dir\":" + json_string(s.options.dump) + "}");
}

} // namespace sim
