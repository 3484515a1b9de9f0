// An in-memory target behind korrin::transport, for tests of the protocol engine (and fuzzing).
// While one is alive it owns the transport table; its destructor puts the previous table (and
// any outer scripted target) back.
//
// The target sees every byte the host writes. It echoes them while `echo` is on, collects them
// into lines (a line ends at CR; an LF straight after the CR belongs to the terminator) and
// answers each complete line, either from a queue of expected exchanges (`expect`) or from a
// callback (`on_line`). The answer goes out after the line's terminator, so an echoed LF comes
// before it. Reads deliver the push-back store first, then what the target has sent; when that
// runs out a read fails, as a read time-out would.
//
// `expect_raw(n)` makes the next n bytes data rather than text (a binary "W"), optionally with a
// reply sent once they are in; such data must not begin with an LF when the command ended with a
// bare CR.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/session.h"
#include "log/log.h"
#include "transport/link.h"
#include "transport/transport.h"
#include "transport/transport_common.h"

namespace korrin_test {

class scripted_transport {
public:
    struct exchange {
        std::string host_line; // what the host must send, without its terminator
        std::string reply;     // what the target sends back after it
    };
    using responder = std::function<std::string(scripted_transport&, const std::string& line)>;

    // Script.
    bool echo = true;
    int binary = 0;                 // answer of binary_link
    responder on_line;              // when set, answers every line instead of the queue
    int writes_before_failure = -1; // write_bytes calls that succeed before it fails; -1: all

    // Record.
    std::string written;                 // every byte the host wrote
    std::vector<std::string> writes;     // one entry per write_bytes call
    std::vector<std::string> lines;      // the host's lines, terminators removed
    std::string raw;                     // bytes taken as data after expect_raw
    std::vector<std::string> unexpected; // lines that did not match the queue
    std::vector<std::pair<int, int>> timeouts_set;
    std::string trace; // 'w' per write_bytes call, 'r' per read_exact
    int receive_flushes = 0;
    std::string pending; // sent by the target and not read yet

    scripted_transport() : saved_(korrin::library_session().link.ops), saved_active_(active()) {
        korrin::library_session().link.pushback.clear();
        active() = this;
        korrin::library_session().link.ops = table();
    }
    ~scripted_transport() {
        korrin::library_session().link.ops = saved_;
        korrin::library_session().link.pushback.clear();
        active() = saved_active_;
    }
    scripted_transport(const scripted_transport&) = delete;
    scripted_transport& operator=(const scripted_transport&) = delete;

    // The host's next lines, in order, and the target's answer to each.
    void expect(std::vector<exchange> script) {
        for (exchange& e : script)
            queue_.push_back(std::move(e));
    }
    bool script_done() const { return queue_.empty(); }

    // Bytes the target sends at once, before anything else it has not sent yet.
    void send(std::string_view bytes) { pending.append(bytes); }
    // after: what the target sends once the last of those bytes has come (a reply that follows
    // a data phase).
    void expect_raw(size_t count, std::string_view after = {}) {
        raw_left_ += count;
        after_raw_.append(after);
    }

private:
    static scripted_transport*& active() {
        static scripted_transport* instance = nullptr;
        return instance;
    }
    static scripted_transport& self() { return *active(); }

    void release_deferred() {
        pending += deferred_;
        deferred_.clear();
    }

    void take_byte(char c) {
        if (c == '\n' && last_was_cr_) {
            last_was_cr_ = false;
            if (cr_echoed_)
                pending += c;
            release_deferred();
            return;
        }
        last_was_cr_ = false;
        release_deferred();
        if (echo)
            pending += c;
        if (raw_left_ > 0) {
            raw += c;
            if (--raw_left_ == 0) {
                pending += after_raw_;
                after_raw_.clear();
            }
            return;
        }
        if (c == '\r') {
            last_was_cr_ = true;
            cr_echoed_ = echo;
            lines.push_back(line_);
            std::string line = std::move(line_);
            line_.clear();
            deferred_ = answer(line);
        } else if (c == 0x1B) {
            line_.clear(); // the bootloader drops a half-received command on ESC
        } else {
            line_ += c;
        }
    }

    std::string answer(const std::string& line) {
        if (on_line)
            return on_line(*this, line);
        if (queue_.empty() || queue_.front().host_line != line) {
            unexpected.push_back(line);
            return {};
        }
        std::string reply = std::move(queue_.front().reply);
        queue_.pop_front();
        return reply;
    }

    // Bytes for a read: the push-back store first, then the target's output.
    int deliver(uint8_t* buf, int count) {
        int got = korrin::library_session().link.pushback.take(buf, count);
        if (static_cast<size_t>(count - got) > pending.size())
            release_deferred();
        while (got < count && !pending.empty()) {
            buf[got++] = static_cast<uint8_t>(pending.front());
            pending.erase(0, 1);
        }
        return got;
    }

    static int write_bytes(korrin::transport_link&, const uint8_t* data, int count) {
        scripted_transport& t = self();
        if (t.writes_before_failure == 0)
            return 0;
        if (t.writes_before_failure > 0)
            --t.writes_before_failure;
        t.trace += 'w';
        std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
        korrin::log_bytes(korrin::log_tx, data, count);
        t.written += bytes;
        t.writes.push_back(bytes);
        for (char c : bytes)
            t.take_byte(c);
        return 1;
    }

    static int read_exact(korrin::transport_link&, uint8_t* buf, int count, int quiet) {
        self().trace += 'r';
        const int got = self().deliver(buf, count);
        if (!quiet && got > 0)
            korrin::log_bytes(korrin::log_rx, buf, got);
        return got == count ? 1 : 0;
    }

    static int read_some(korrin::transport_link&, uint8_t* buf, int count, int* got) {
        *got = self().deliver(buf, count);
        return 1;
    }

    static int set_timeouts(korrin::transport_link&, int read_ms, int write_ms) {
        self().timeouts_set.emplace_back(read_ms, write_ms);
        korrin::library_session().link.read_timeout_ms = read_ms;
        korrin::library_session().link.write_timeout_ms = write_ms;
        return 1;
    }

    static int flush(korrin::transport_link&, int direction) {
        scripted_transport& t = self();
        if (direction == 0) {
            t.pending.clear();
            t.deferred_.clear();
            korrin::library_session().link.pushback.clear();
            ++t.receive_flushes;
        }
        return 1;
    }

    static korrin::transport_ops table() {
        korrin::transport_ops ops{};
        ops.last_error_text = [](korrin::transport_link&) { return ""; };
        ops.init = [](korrin::transport_link&) { return 1; };
        ops.deinit = [](korrin::transport_link&) { return 1; };
        ops.prepare_open = [](korrin::transport_link&) { return 1; };
        ops.open = [](korrin::transport_link&, const char*, const char*) { return 1; };
        ops.close = [](korrin::transport_link&) {};
        ops.configure = [](korrin::transport_link&, int, int, const korrin::device_record&,
                           double) { return 1; };
        ops.write_bytes = write_bytes;
        ops.read_exact = read_exact;
        ops.is_open = [](korrin::transport_link&) { return 1; };
        ops.use_short_timeouts = [](korrin::transport_link& link) {
            return set_timeouts(link,
                                static_cast<int>(korrin::library_session().link.short_timeout_ms),
                                static_cast<int>(korrin::library_session().link.short_timeout_ms));
        };
        ops.max_baud_rate = [](korrin::transport_link&) { return 460800; };
        ops.flush = flush;
        ops.set_line = [](korrin::transport_link&, int, int) { return 1; };
        ops.send_break = [](korrin::transport_link&) {};
        ops.set_baud_rate = [](korrin::transport_link&, int) { return 1; };
        ops.cancel_receive = [](korrin::transport_link&) { return 1; };
        ops.set_short_timeout = [](korrin::transport_link&, unsigned ms) {
            korrin::library_session().link.short_timeout_ms = ms;
        };
        ops.set_long_timeout = [](korrin::transport_link&, unsigned ms) {
            korrin::library_session().link.long_timeout_ms = ms;
        };
        ops.set_default_timeouts = [](korrin::transport_link&) {
            korrin::library_session().link.short_timeout_ms = 4000;
            korrin::library_session().link.long_timeout_ms = 60000;
        };
        ops.read_some = read_some;
        ops.unread_byte = [](korrin::transport_link&, int byte) {
            return korrin::library_session().link.pushback.push(byte);
        };
        ops.get_timeouts = [](korrin::transport_link&, int* read_ms, int* write_ms) {
            *read_ms = korrin::library_session().link.read_timeout_ms;
            *write_ms = korrin::library_session().link.write_timeout_ms;
        };
        ops.set_timeouts = set_timeouts;
        ops.skip_close_reset = [](korrin::transport_link&) {};
        ops.native_handle = [](korrin::transport_link&) { return int32_t{3}; };
        ops.set_debug_mode = [](korrin::transport_link&, int) { return 1; };
        ops.has_baud_rate = [](korrin::transport_link&) { return 1; };
        ops.binary_link = [](korrin::transport_link&) { return self().binary; };
        ops.forced_linefeeds = [](korrin::transport_link&, uint8_t* forced, uint8_t* rx,
                                  uint8_t* tx) { *forced = *rx = *tx = 0; };
        return ops;
    }

    korrin::transport_ops saved_;
    scripted_transport* saved_active_; // an outer target, when a test nests one
    std::deque<exchange> queue_;
    std::string line_;     // the host's line being received
    std::string deferred_; // the answer to the last line, sent once its terminator is through
    size_t raw_left_ = 0;
    std::string after_raw_;
    bool last_was_cr_ = false;
    bool cr_echoed_ = false;
};

} // namespace korrin_test
