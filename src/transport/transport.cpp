// The table, its selection, and the exported timeout setters that go through it.
#include "transport/transport.h"

#include <climits>

#include "frame/export.h"
#include "transport/serial_transport_internal.h"
#include "transport/transport_common.h"

namespace korrin {

transport_ops transport;

namespace {

int transport_type = transport_none;

const transport_ops& operations_for(int type) {
    switch (type) {
    case transport_probe_a:
        return probe_transport_ops_a;
    case transport_probe_b:
        return probe_transport_ops_b;
    default:
        return serial_transport_ops;
    }
}

// Seconds from the host, in milliseconds; negative counts as 0 (the lower bound applies).
unsigned seconds_to_ms(int seconds) {
    if (seconds <= 0)
        return 0;
    long long ms = static_cast<long long>(seconds) * 1000;
    return ms < UINT_MAX ? static_cast<unsigned>(ms) : UINT_MAX;
}

} // namespace

int select_transport(int type) {
    if (transport_type != transport_none)
        transport.deinit();
    transport = operations_for(type);
    if (!transport.init())
        return 0;
    transport_type = type;
    return 1;
}

int release_transport() {
    if (transport_type != transport_none) {
        transport.deinit();
        transport_type = transport_none;
    }
    return 1;
}

int current_transport_type() {
    return transport_type;
}

void expect_received_bytes(int count) {
    if (transport_type != transport_none && transport.read_exact == serial_read_exact)
        serial_expect_bytes(count);
}

} // namespace korrin

using namespace korrin;

extern "C" void kr_set_timeouts(int short_timeout_s, int long_timeout_s) {
    transport.set_short_timeout(seconds_to_ms(short_timeout_s));
    transport.set_long_timeout(seconds_to_ms(long_timeout_s));
}
KR_EXPORT_ALIAS(kr_set_timeouts)

extern "C" void kr_set_default_timeouts() {
    transport.set_default_timeouts();
}
KR_EXPORT_ALIAS(kr_set_default_timeouts)
