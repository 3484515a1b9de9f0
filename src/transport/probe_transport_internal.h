// What the files of the USB probe backend share: its state and the operations one file implements
// and another calls.
#pragma once

#include <array>
#include <cstdint>

#include "transport/link.h"
#include "transport/probe_driver.h"
#include "transport/probe_reports.h"
#include "transport/transport_common.h"

namespace korrin {

// What a probe report brought beyond the bytes a read asked for, in arrival order. The next
// reads take it after the push-back store and before asking the driver again, so no byte is lost
// however full the store is (a report carries up to 62 bytes, the store holds 32).
struct report_rest {
    std::array<uint8_t, report_payload_max> bytes{};
    int first = 0;
    int end = 0;

    int count() const { return end - first; }
    void clear() { first = end = 0; }
};

// What the probe keeps between calls, behind the link's state pointer; both instances (types 7
// and 8) share it, as they share the driver.
struct probe_instance {
    const char* tag = ""; // names the instance in the log lines of the probe's own messages
    int probe_open = 0;
    probe_driver driver;
    report_rest rest;
};

// The probe's state on link: the one behind link.state while the probe is in place, and kept
// (made on first use) while another backend is, so a driver loader can be set before selection.
probe_instance& probe_state_of(transport_link& link);

// The rest of the last report: moves up to count bytes into buf and returns how many.
int take_rest(probe_instance& probe, uint8_t* buf, int count);

// Sends one report with the driver; the driver's count, or -1 when the driver cannot be used.
int send_report(transport_link& link, const probe_report& report, int timeout_ms);

// The driver's failure text as the error text, and in the log.
void fail_with_driver_text(transport_link& link);

int probe_write_bytes(transport_link& link, const uint8_t* data, int count);
int probe_read_exact(transport_link& link, uint8_t* buf, int count, int stored, int quiet);
int probe_read_some(transport_link& link, uint8_t* buf, int count, int stored, int* got);

} // namespace korrin
