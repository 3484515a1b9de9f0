// An in-memory target as a transport backend, for tests of the protocol engine: the library's
// link runs its real core (push-back store, time-outs, error texts) over it. While one is alive
// it is the link's backend; its destructor puts the previous backend (an outer scripted target,
// when a test nests one) back.
//
// The target sees every byte the host writes. It echoes them while `echo` is on, collects them
// into lines (a line ends at CR; an LF straight after the CR belongs to the terminator) and
// answers each complete line, either from a queue of expected exchanges (`expect`) or from a
// callback (`on_line`). The answer goes out after the line's terminator, so an echoed LF comes
// before it. Reads deliver (after the core's push-back store) what the target has sent; when that
// runs out a read fails at once, as a read time-out would.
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
    bool link_open = true;          // answer of is_open
    int flush_result = 1;           // answer of flush
    // When set, answer configure, set_baud_rate, send_break and skip_close_reset (else 1,
    // nothing done).
    std::function<int(int baud_rate, int enter_isp)> on_configure;
    std::function<int(int baud_rate)> on_set_baud_rate;
    std::function<void()> on_send_break;
    std::function<void()> on_skip_close_reset;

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

    scripted_transport() : saved_backend_(link().backend), saved_state_(link().state) {
        link().pushback.clear();
        korrin::use_backend(link(), backend, this);
    }
    ~scripted_transport() {
        korrin::use_backend(link(), *saved_backend_, saved_state_);
        link().pushback = {};
    }
    scripted_transport(const scripted_transport&) = delete;
    scripted_transport& operator=(const scripted_transport&) = delete;

    // The host's next lines, in order, and the target's answer to each.
    void expect(std::vector<exchange> script) {
        for (exchange& e : script)
            queue_.push_back(std::move(e));
    }
    bool script_done() const { return queue_.empty(); }

    // The innermost target alive, which the library's link now talks to.
    static scripted_transport& in_place() { return self(link()); }

    // Bytes the target sends at once, before anything else it has not sent yet.
    void send(std::string_view bytes) { pending.append(bytes); }
    // after: what the target sends once the last of those bytes has come (a reply that follows
    // a data phase).
    void expect_raw(size_t count, std::string_view after = {}) {
        raw_left_ += count;
        after_raw_.append(after);
    }

private:
    static korrin::transport_link& link() { return korrin::library_session().link; }
    static scripted_transport& self(korrin::transport_link& on) {
        return *static_cast<scripted_transport*>(on.state);
    }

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

    // Bytes for a read, after the `stored` ones the core took from its push-back store.
    int deliver(uint8_t* buf, int count, int stored) {
        int got = stored;
        if (static_cast<size_t>(count - got) > pending.size())
            release_deferred();
        while (got < count && !pending.empty()) {
            buf[got++] = static_cast<uint8_t>(pending.front());
            pending.erase(0, 1);
        }
        return got;
    }

    static int write_bytes(korrin::transport_link& on, const uint8_t* data, int count) {
        scripted_transport& t = self(on);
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

    static int read_exact(korrin::transport_link& on, uint8_t* buf, int count, int stored,
                          int quiet) {
        self(on).trace += 'r';
        const int got = self(on).deliver(buf, count, stored);
        if (!quiet && got > 0)
            korrin::log_bytes(korrin::log_rx, buf, got);
        return got == count ? 1 : 0;
    }

    static int read_some(korrin::transport_link& on, uint8_t* buf, int count, int stored,
                         int* got) {
        *got = self(on).deliver(buf, count, stored);
        return 1;
    }

    static int flush(korrin::transport_link& on, int direction) {
        scripted_transport& t = self(on);
        if (direction == 0) {
            t.pending.clear();
            t.deferred_.clear();
            ++t.receive_flushes;
        }
        return t.flush_result;
    }

    static constexpr korrin::transport_backend backend = {
        .has_baud_rate = true,
        .forced_linefeeds = false,
        .max_baud_rate = 460800,
        .make_state = nullptr,
        .free_state = nullptr,
        .init = nullptr,
        .deinit = nullptr,
        .prepare_open = nullptr,
        .open = [](korrin::transport_link&, const korrin::open_request&) { return 1; },
        .close = [](korrin::transport_link&, int) {},
        .is_open = [](korrin::transport_link& on) { return self(on).link_open ? 1 : 0; },
        .configure =
            [](korrin::transport_link& on, const korrin::link_setup& setup) {
                scripted_transport& t = self(on);
                return t.on_configure ? t.on_configure(setup.baud_rate, setup.enter_isp) : 1;
            },
        .set_baud_rate =
            [](korrin::transport_link& on, int baud_rate, int) {
                scripted_transport& t = self(on);
                return t.on_set_baud_rate ? t.on_set_baud_rate(baud_rate) : 1;
            },
        .set_line = nullptr,
        .send_break =
            [](korrin::transport_link& on) {
                if (self(on).on_send_break)
                    self(on).on_send_break();
            },
        .skip_close_reset =
            [](korrin::transport_link& on) {
                if (self(on).on_skip_close_reset)
                    self(on).on_skip_close_reset();
            },
        .set_debug_mode = nullptr,
        .binary_link = [](korrin::transport_link& on) { return self(on).binary; },
        .text_flow_control = nullptr,
        .write_bytes = write_bytes,
        .read_exact = read_exact,
        .read_some = read_some,
        .flush = flush,
        .cancel_receive = [](korrin::transport_link&) { return 1; },
        .expect_bytes = nullptr,
        .apply_timeouts =
            [](korrin::transport_link& on, int read_ms, int write_ms) {
                self(on).timeouts_set.emplace_back(read_ms, write_ms);
                return 1;
            },
    };

    const korrin::transport_backend* saved_backend_;
    void* saved_state_; // an outer target, when a test nests one
    std::deque<exchange> queue_;
    std::string line_;     // the host's line being received
    std::string deferred_; // the answer to the last line, sent once its terminator is through
    size_t raw_left_ = 0;
    std::string after_raw_;
    bool last_was_cr_ = false;
    bool cr_echoed_ = false;
};

} // namespace korrin_test
