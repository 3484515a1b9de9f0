// The state of one USB probe instance, shared by the files that make up the probe transport.
#pragma once

#include <array>
#include <cstdint>

#include "transport/probe_driver.h"
#include "transport/probe_reports.h"
#include "transport/transport_common.h"

namespace korrin {

// What a report brought beyond the bytes a read asked for, in arrival order. The next reads
// take it after the push-back store and before asking the driver again, so no byte is lost
// however full the store is (a report carries up to 62 bytes, the store holds 32).
struct report_rest {
    std::array<uint8_t, report_payload_max> bytes{};
    int first = 0;
    int end = 0;

    int count() const { return end - first; }
    void clear() { first = end = 0; }
};

struct probe_instance {
    const char* tag; // names the instance in the log lines of the probe's own messages
    error_text error;
    int probe_open = 0;
    probe_driver driver;
    report_rest rest;
};

extern probe_instance probes[2];

// The receive side: the push-back store, then the rest of the last report. Moves up to count
// bytes into buf and returns how many.
int take_stored(probe_instance& probe, uint8_t* buf, int count);
// Forgets both.
void clear_stored(probe_instance& probe);

// Sends one report with the driver; the driver's count, or -1 when the driver cannot be used.
int send_report(probe_instance& probe, const probe_report& report, int timeout_ms);

// The driver's failure text as the error text, and in the log.
void fail_with_driver_text(probe_instance& probe);

int probe_write_bytes(probe_instance& probe, const uint8_t* data, int count);
int probe_read_exact(probe_instance& probe, uint8_t* buf, int count, int quiet);
int probe_read_some(probe_instance& probe, uint8_t* buf, int count, int* got);

} // namespace korrin
