#include "fuzz_transport.h"
#include "frame/session.h"

#include "fuzz_harness.h"
#include "fuzz_peer.h"
#include "log/log.h"
#include "transport/link.h"
#include "transport/transport_common.h"

namespace korrin_fuzz {

namespace {

int fuzz_write(const uint8_t* data, int count) {
    if (count < 0 || !peer().host_wrote(data, static_cast<size_t>(count)))
        return 0;
    korrin::log_bytes(korrin::log_tx, data, count);
    return 1;
}

int deliver(uint8_t* buf, int count) {
    if (count <= 0)
        return 0;
    const int stored = korrin::current_link().pushback.take(buf, count);
    return stored +
           static_cast<int>(peer().take(buf + stored, static_cast<size_t>(count - stored)));
}

int fuzz_read_exact(uint8_t* buf, int count, int quiet) {
    if (count < 0)
        return 0;
    const int got = deliver(buf, count);
    if (!quiet && got > 0)
        korrin::log_bytes(korrin::log_rx, buf, got);
    return got == count ? 1 : 0;
}

int fuzz_read_some(uint8_t* buf, int count, int* got) {
    *got = count > 0 ? deliver(buf, count) : 0;
    return count >= 0 ? 1 : 0;
}

int fuzz_set_timeouts(int read_ms, int write_ms) {
    korrin::current_link().read_timeout_ms = read_ms;
    korrin::current_link().write_timeout_ms = write_ms;
    return 1;
}

int fuzz_flush(int direction) {
    if (direction == 0) {
        peer().purge();
        korrin::current_link().pushback.clear();
    }
    return 1;
}

constexpr korrin::transport_ops fuzz_ops = {
    .last_error_text = [] { return "fuzz link"; },
    .init = [] { return 1; },
    .deinit = [] { return 1; },
    .prepare_open = [] { return 1; },
    .open = [](const char*, const char*) { return 1; },
    .close = [] {},
    .configure = [](int, int, const korrin::device_record&, double) { return 1; },
    .write_bytes = fuzz_write,
    .read_exact = fuzz_read_exact,
    .is_open = [] { return 1; },
    .use_short_timeouts =
        [] {
            return fuzz_set_timeouts(static_cast<int>(korrin::current_link().short_timeout_ms),
                                     static_cast<int>(korrin::current_link().short_timeout_ms));
        },
    .max_baud_rate = [] { return 460800; },
    .flush = fuzz_flush,
    .set_line = [](int, int) { return 1; },
    .send_break = [] {},
    .set_baud_rate = [](int) { return 1; },
    .cancel_receive = [] { return 1; },
    .set_short_timeout =
        [](unsigned ms) { korrin::store_short_timeout(korrin::current_link(), ms); },
    .set_long_timeout = [](unsigned ms) { korrin::store_long_timeout(korrin::current_link(), ms); },
    .set_default_timeouts =
        [] {
            korrin::store_short_timeout(korrin::current_link(), korrin::default_short_timeout_ms);
            korrin::store_long_timeout(korrin::current_link(), korrin::default_long_timeout_ms);
        },
    .read_some = fuzz_read_some,
    .unread_byte = [](int byte) { return korrin::current_link().pushback.push(byte); },
    .get_timeouts =
        [](int* read_ms, int* write_ms) {
            *read_ms = korrin::current_link().read_timeout_ms;
            *write_ms = korrin::current_link().write_timeout_ms;
        },
    .set_timeouts = fuzz_set_timeouts,
    .skip_close_reset = [] {},
    .native_handle = [] { return int32_t{3}; },
    .set_debug_mode = [](int) { return 1; },
    .has_baud_rate = [] { return 1; },
    .binary_link = [] { return peer().binary_link ? 1 : 0; },
    .forced_linefeeds =
        [](uint8_t* forced, uint8_t* rx, uint8_t* tx) {
            *forced = 0;
            *rx = 0;
            *tx = 0;
        },
    .expect_bytes = nullptr,
};

} // namespace

void use_fuzz_transport() {
    korrin::transport = fuzz_ops;
}

void open_fuzz_link(const link_choice& choice, std::span<const uint8_t> answers) {
    peer().load(answers, choice.echo);
    peer().binary_link = choice.binary_link;
    peer().raw_probe_reports = choice.raw_reports;
    if (choice.probe) {
        if (!korrin::select_transport(korrin::transport_probe_a) ||
            !korrin::transport.prepare_open() || !korrin::transport.open("", "") ||
            !korrin::transport.configure(0, 0, korrin::device_of(korrin::library_session().target),
                                         0.0))
            fuzz_fail("the stand-in probe did not open");
    } else if (choice.serial) {
        korrin::select_transport(0);
        if (!korrin::transport.open("fuzz", ""))
            fuzz_fail("the stand-in serial port did not open");
    } else {
        use_fuzz_transport();
    }
    korrin::transport.use_short_timeouts(); // as a connection leaves them
    peer().write_limit = choice.write_limit;
}

} // namespace korrin_fuzz
