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

// After the `stored` bytes the core took from its push-back store.
int deliver(uint8_t* buf, int count, int stored) {
    if (count <= 0)
        return 0;
    return stored +
           static_cast<int>(peer().take(buf + stored, static_cast<size_t>(count - stored)));
}

int fuzz_read_exact(korrin::transport_link&, uint8_t* buf, int count, int stored, int quiet) {
    if (count < 0)
        return 0;
    const int got = deliver(buf, count, stored);
    if (!quiet && got > 0)
        korrin::log_bytes(korrin::log_rx, buf, got);
    return got == count ? 1 : 0;
}

int fuzz_read_some(korrin::transport_link&, uint8_t* buf, int count, int stored, int* got) {
    *got = count > 0 ? deliver(buf, count, stored) : 0;
    return count >= 0 ? 1 : 0;
}

int fuzz_flush(korrin::transport_link&, int direction) {
    if (direction == 0)
        peer().purge();
    return 1;
}

constexpr korrin::transport_backend fuzz_backend = {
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
    .is_open = [](korrin::transport_link&) { return 1; },
    .configure = [](korrin::transport_link&, const korrin::link_setup&) { return 1; },
    .set_baud_rate = nullptr,
    .set_line = nullptr,
    .send_break = nullptr,
    .skip_close_reset = nullptr,
    .set_debug_mode = nullptr,
    .binary_link = [](korrin::transport_link&) { return peer().binary_link ? 1 : 0; },
    .text_flow_control = nullptr,
    .write_bytes = fuzz_write,
    .read_exact = fuzz_read_exact,
    .read_some = fuzz_read_some,
    .flush = fuzz_flush,
    .cancel_receive = [](korrin::transport_link&) { return 1; },
    .expect_bytes = nullptr,
    .apply_timeouts = nullptr,
};

} // namespace

void use_fuzz_transport() {
    korrin::use_backend(korrin::library_session().link, fuzz_backend, nullptr);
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
