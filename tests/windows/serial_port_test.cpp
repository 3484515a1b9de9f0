// The Win32 serial-port layer under Wine, on a COM port that the test script maps to the
// pseudo-terminal of korrin-sim running its built-in application, which echoes every byte.
//   korrin_serial_test.exe PORT [CASE]
// The case peer_gone is run on its own: it reads until the script stops the simulator.
#include <windows.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "platform/serial_port.h"

namespace {

using namespace korrin;
using namespace korrin_windows_test;

const char* port_name = "COM5";
constexpr const char* banner = "korrin-sim application on LPC1768\r\n";

std::string text_of(serial_error error, size_t size = 256) {
    std::vector<char> text(size, 'x');
    serial_error_text(error, text);
    return text.data();
}

// The port, opened and set up for the application's 115200 baud, and a cancel event.
struct open_port {
    intptr_t port = invalid_serial_handle;
    serial_port_record port_record;
    intptr_t cancel = invalid_serial_handle;

    open_port() {
        CHECK_EQ(serial_port_open(port_name, port, port_record), 0u);
        CHECK_EQ(serial_port_configure(port, 115200, false).error, 0u);
        CHECK_EQ(cancel_event_create(cancel), 0u);
    }
    ~open_port() {
        serial_port_close(port, port_record);
        cancel_event_close(cancel);
    }
    open_port(const open_port&) = delete;
    open_port& operator=(const open_port&) = delete;

    serial_transfer read(std::string& text, size_t count, uint32_t timeout_ms) {
        std::vector<uint8_t> buf(count);
        const serial_transfer result = serial_port_read(port, cancel, buf, timeout_ms);
        text.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(result.count));
        return result;
    }
    void send(std::string_view text) {
        const serial_transfer sent = serial_port_write(
            port, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 1000);
        CHECK(sent.status == serial_status::done);
        CHECK_EQ(sent.count, text.size());
    }
    // Sends text and waits until its echo is in the port's receive queue.
    void echo_waiting(std::string_view text) {
        send(text);
        for (int i = 0; i < 200; ++i) {
            COMSTAT stat{};
            DWORD errors = 0;
            if (ClearCommError(reinterpret_cast<HANDLE>(port), &errors, &stat) &&
                stat.cbInQue >= text.size())
                return;
            Sleep(10);
        }
        record_failure(__FILE__, __LINE__, "the echo of " + std::string(text) + " never came");
    }
    // The banner the application sent when it started, or when it was last opened.
    void take_banner() {
        std::string got;
        read(got, 200, 300);
        CHECK(got.find(banner) != std::string::npos || got.empty());
    }
};

void open_failures() {
    const struct {
        const char* name;
        serial_error error;
    } cases[] = {
        {"", ERROR_FILE_NOT_FOUND},
        {nullptr, ERROR_INVALID_PARAMETER},
        {"COM99", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        intptr_t port = 42;
        serial_port_record port_record;
        CHECK_EQ(serial_port_open(c.name, port, port_record), c.error);
        CHECK_EQ(port, invalid_serial_handle);
    }
    // A device that is there but no serial port.
    intptr_t port = 42;
    serial_port_record port_record;
    CHECK(serial_port_open("NUL", port, port_record) != 0);
    CHECK_EQ(port, invalid_serial_handle);
    serial_port_record unused_record;
    serial_port_close(invalid_serial_handle, unused_record); // ignored
}

void error_texts() {
    const std::string text = text_of(ERROR_FILE_NOT_FOUND);
    CHECK(!text.empty());
    CHECK(text.find_first_of("\r\n") == std::string::npos);
    CHECK_EQ(text_of(ERROR_FILE_NOT_FOUND, 8), text.substr(0, 7));
    CHECK_EQ(text_of(0x2000FFFFu), std::string("Unknown error 536936447"));
    std::array<char, 1> untouched{'u'};
    serial_error_text(ERROR_FILE_NOT_FOUND, std::span<char>(untouched.data(), 0));
    CHECK_EQ(untouched[0], 'u');
}

void one_at_a_time() {
    intptr_t first = invalid_serial_handle;
    serial_port_record first_record;
    CHECK_EQ(serial_port_open(port_name, first, first_record), 0u);
    intptr_t second = 42;
    serial_port_record second_record;
    CHECK(serial_port_open(port_name, second, second_record) != 0);
    CHECK_EQ(second, invalid_serial_handle);
    serial_port_close(first, first_record);
    CHECK_EQ(serial_port_open(port_name, second, second_record), 0u);
    serial_port_close(second, second_record);
}

void setup_and_queues() {
    open_port p;
    uint32_t max_transmit = 1;
    uint32_t max_receive = 1;
    CHECK_EQ(serial_port_queue_limits(p.port, max_transmit, max_receive), 0u);
    CHECK_EQ(serial_port_set_buffer_sizes(p.port, 16384, 16384), 0u);
    CHECK_EQ(serial_port_check(p.port), 0u);
    for (int32_t rate : {9600, 57600, 460800, 115200}) {
        CHECK_EQ(serial_port_configure(p.port, rate, true).error, 0u);
        CHECK_EQ(serial_port_set_baud_rate(p.port, rate, false, false).error, 0u);
    }
    CHECK_EQ(serial_port_configure(p.port, 0, false).error,
             static_cast<serial_error>(ERROR_INVALID_PARAMETER));
    CHECK(serial_port_check(invalid_serial_handle) != 0);
    CHECK(serial_port_configure(invalid_serial_handle, 9600, false).failed_reading);
}

void echo_and_short_reads() {
    open_port p;
    p.take_banner();
    std::string got;
    p.send("hello");
    CHECK(p.read(got, 5, 1000).status == serial_status::done);
    CHECK_EQ(got, std::string("hello"));

    // Fewer bytes than asked for: the port's time-out ends the read with what came.
    p.send("abc");
    const serial_transfer some = p.read(got, 10, 300);
    CHECK(some.status == serial_status::timed_out);
    CHECK_EQ(some.error, 0u);
    CHECK_EQ(got, std::string("abc"));
    const serial_transfer none = p.read(got, 4, 50);
    CHECK(none.status == serial_status::timed_out);
    CHECK_EQ(none.count, 0u);
}

void zero_timeout_waits_for_every_byte() {
    open_port p;
    p.take_banner();
    std::thread sender([&p] {
        for (const char* piece : {"ab", "cd", "ef"}) {
            Sleep(100);
            p.send(piece);
        }
    });
    std::string got;
    const serial_transfer result = p.read(got, 6, 0);
    sender.join();
    CHECK(result.status == serial_status::done);
    CHECK_EQ(got, std::string("abcdef"));
}

void cancel_event() {
    open_port p;
    p.take_banner();
    std::string got;
    std::thread canceller([&p] {
        Sleep(100);
        cancel_event_signal(p.cancel);
    });
    const serial_transfer waited = p.read(got, 10, 0);
    canceller.join();
    CHECK(waited.status == serial_status::cancelled);
    CHECK_EQ(got, std::string());

    // Manual reset: still signalled, but bytes already waiting complete a request they fill.
    p.echo_waiting("xyz");
    CHECK(p.read(got, 3, 0).status == serial_status::done);
    CHECK_EQ(got, std::string("xyz"));
    p.echo_waiting("ab");
    CHECK(p.read(got, 5, 0).status == serial_status::cancelled);
    CHECK_EQ(got, std::string("ab"));
    CHECK_EQ(cancel_event_signal(p.cancel), 0u); // twice is the same as once
    CHECK_EQ(cancel_event_reset(p.cancel), 0u);
    CHECK(p.read(got, 1, 20).status == serial_status::timed_out);

    // Without a cancel event a read still ends by its time-out.
    std::vector<uint8_t> buf(2);
    CHECK(serial_port_read(p.port, invalid_serial_handle, buf, 20).status ==
          serial_status::timed_out);
}

void purge() {
    open_port p;
    p.take_banner();
    p.echo_waiting("stale");
    CHECK_EQ(serial_port_purge(p.port, serial_queue::receive), 0u);
    CHECK_EQ(serial_port_purge(p.port, serial_queue::transmit), 0u);
    p.send("new");
    std::string got;
    CHECK(p.read(got, 3, 1000).status == serial_status::done);
    CHECK_EQ(got, std::string("new"));
}

void invalid_handle() {
    std::vector<uint8_t> buf(1);
    CHECK(serial_port_read(invalid_serial_handle, invalid_serial_handle, buf, 10).status ==
          serial_status::failed);
    CHECK(serial_port_write(invalid_serial_handle, buf, 10).status == serial_status::failed);
    CHECK(serial_port_purge(invalid_serial_handle, serial_queue::receive) != 0);
    CHECK(cancel_event_signal(invalid_serial_handle) != 0);
}

void peer_gone() {
    open_port p;
    p.take_banner();
    std::printf("reading\n");
    std::fflush(stdout);
    std::string got;
    const serial_transfer read = p.read(got, 4, 0);
    CHECK(read.status == serial_status::failed);
    CHECK(read.error != 0);
}

const test_case cases[] = {
    {"open_failures", open_failures},
    {"error_texts", error_texts},
    {"one_at_a_time", one_at_a_time},
    {"setup_and_queues", setup_and_queues},
    {"echo_and_short_reads", echo_and_short_reads},
    {"zero_timeout_waits_for_every_byte", zero_timeout_waits_for_every_byte},
    {"cancel_event", cancel_event},
    {"purge", purge},
    {"invalid_handle", invalid_handle},
};
const test_case gone_case[] = {{"peer_gone", peer_gone}};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        port_name = argv[1];
    const char* only = argc > 2 ? argv[2] : nullptr;
    if (only && std::strcmp(only, "peer_gone") == 0)
        return run_cases(gone_case, only);
    return run_cases(cases, only);
}
