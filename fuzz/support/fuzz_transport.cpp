#include "fuzz_transport.h"
#include "frame/session.h"

#include "fuzz_harness.h"
#include "fuzz_peer.h"
#include "log/log.h"
#include "transport/link.h"
#include "transport/transport_common.h"

namespace korrin_fuzz {

namespace {

int fuzz_write(korrin::transport_link&, const uint8_t* data, int count) {
    if (count < 0 || !peer().host_wrote(data, static_cast<size_t>(count)))
        return 0;
    korrin::log_bytes(korrin::log_tx, data, count);
    return 1;
}

int deliver(uint8_t* buf, int count) {
    if (count <= 0)
        return 0;
    const int stored = korrin::library_session().link.pushback.take(buf, count);
    return stored +
           static_cast<int>(peer().take(buf + stored, static_cast<size_t>(count - stored)));
}

int fuzz_read_exact(korrin::transport_link&, uint8_t* buf, int count, int quiet) {
    if (count < 0)
        return 0;
    const int got = deliver(buf, count);
    if (!quiet && got > 0)
        korrin::log_bytes(korrin::log_rx, buf, got);
    return got == count ? 1 : 0;
}

int fuzz_read_some(korrin::transport_link&, uint8_t* buf, int count, int* got) {
    *got = count > 0 ? deliver(buf, count) : 0;
    return count >= 0 ? 1 : 0;
}

int fuzz_set_timeouts(korrin::transport_link&, int read_ms, int write_ms) {
    korrin::library_session().link.read_timeout_ms = read_ms;
    korrin::library_session().link.write_timeout_ms = write_ms;
    return 1;
}

int fuzz_flush(korrin::transport_link&, int direction) {
    if (direction == 0) {
        peer().purge();
        korrin::library_session().link.pushback.clear();
    }
    return 1;
}

constexpr korrin::transport_ops fuzz_ops = {
    .last_error_text = [](korrin::transport_link&) { return "fuzz link"; },
    .init = [](korrin::transport_link&) { return 1; },
    .deinit = [](korrin::transport_link&) { return 1; },
    .prepare_open = [](korrin::transport_link&) { return 1; },
    .open = [](korrin::transport_link&, const char*, const char*) { return 1; },
    .close = [](korrin::transport_link&) {},
    .configure = [](korrin::transport_link&, int, int, const korrin::device_record&,
                    double) { return 1; },
    .write_bytes = fuzz_write,
    .read_exact = fuzz_read_exact,
    .is_open = [](korrin::transport_link&) { return 1; },
    .use_short_timeouts =
        [](korrin::transport_link& link) {
            return fuzz_set_timeouts(
                link, static_cast<int>(korrin::library_session().link.short_timeout_ms),
                static_cast<int>(korrin::library_session().link.short_timeout_ms));
        },
    .max_baud_rate = [](korrin::transport_link&) { return 460800; },
    .flush = fuzz_flush,
    .set_line = [](korrin::transport_link&, int, int) { return 1; },
    .send_break = [](korrin::transport_link&) {},
    .set_baud_rate = [](korrin::transport_link&, int) { return 1; },
    .cancel_receive = [](korrin::transport_link&) { return 1; },
    .set_short_timeout =
        [](korrin::transport_link&, unsigned ms) {
            korrin::store_short_timeout(korrin::library_session().link, ms);
        },
    .set_long_timeout =
        [](korrin::transport_link&, unsigned ms) {
            korrin::store_long_timeout(korrin::library_session().link, ms);
        },
    .set_default_timeouts =
        [](korrin::transport_link&) {
            korrin::store_short_timeout(korrin::library_session().link,
                                        korrin::default_short_timeout_ms);
            korrin::store_long_timeout(korrin::library_session().link,
                                       korrin::default_long_timeout_ms);
        },
    .read_some = fuzz_read_some,
    .unread_byte = [](korrin::transport_link&,
                      int byte) { return korrin::library_session().link.pushback.push(byte); },
    .get_timeouts =
        [](korrin::transport_link&, int* read_ms, int* write_ms) {
            *read_ms = korrin::library_session().link.read_timeout_ms;
            *write_ms = korrin::library_session().link.write_timeout_ms;
        },
    .set_timeouts = fuzz_set_timeouts,
    .skip_close_reset = [](korrin::transport_link&) {},
    .native_handle = [](korrin::transport_link&) { return int32_t{3}; },
    .set_debug_mode = [](korrin::transport_link&, int) { return 1; },
    .has_baud_rate = [](korrin::transport_link&) { return 1; },
    .binary_link = [](korrin::transport_link&) { return peer().binary_link ? 1 : 0; },
    .forced_linefeeds =
        [](korrin::transport_link&, uint8_t* forced, uint8_t* rx, uint8_t* tx) {
            *forced = 0;
            *rx = 0;
            *tx = 0;
        },
    .expect_bytes = nullptr,
};

} // namespace

void use_fuzz_transport() {
    korrin::library_session().link.ops = fuzz_ops;
}

void open_fuzz_link(const link_choice& choice, std::span<const uint8_t> answers) {
    peer().load(answers, choice.echo);
    peer().binary_link = choice.binary_link;
    peer().raw_probe_reports = choice.raw_reports;
    if (choice.probe) {
        if (!korrin::select_transport(korrin::library_session().link, korrin::transport_probe_a) ||
            !korrin::library_session().link.prepare_open() ||
            !korrin::library_session().link.open("", "") ||
            !korrin::library_session().link.configure(
                0, 0, korrin::device_of(korrin::library_session().target), 0.0))
            fuzz_fail("the stand-in probe did not open");
    } else if (choice.serial) {
        korrin::select_transport(korrin::library_session().link, 0);
        if (!korrin::library_session().link.open("fuzz", ""))
            fuzz_fail("the stand-in serial port did not open");
    } else {
        use_fuzz_transport();
    }
    korrin::library_session().link.use_short_timeouts(); // as a connection leaves them
    peer().write_limit = choice.write_limit;
}

} // namespace korrin_fuzz
