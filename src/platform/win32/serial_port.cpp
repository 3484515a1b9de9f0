// Win32 serial ports: opening "\\.\" plus the COM name for overlapped I/O, the device control
// block, the driver's queues, modem-control lines, break and the cancel event. Moving bytes is
// in serial_port_io.cpp.
#include "platform/serial_port.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/win32/win32_handle.h"

namespace korrin {

namespace {

// System texts are wanted in English (United States) whatever the host's language.
constexpr DWORD english_us = 0x409;

serial_error last_error() {
    return static_cast<serial_error>(GetLastError());
}

serial_error system_line_writer(intptr_t port, serial_line_action action) {
    if (!is_valid(port))
        return ERROR_INVALID_HANDLE;
    const HANDLE h = as_handle(port);
    BOOL ok = FALSE;
    switch (action) {
    case serial_line_action::dtr_on:
        ok = EscapeCommFunction(h, SETDTR);
        break;
    case serial_line_action::dtr_off:
        ok = EscapeCommFunction(h, CLRDTR);
        break;
    case serial_line_action::rts_on:
        ok = EscapeCommFunction(h, SETRTS);
        break;
    case serial_line_action::rts_off:
        ok = EscapeCommFunction(h, CLRRTS);
        break;
    case serial_line_action::break_on:
        ok = SetCommBreak(h);
        break;
    case serial_line_action::break_off:
        ok = ClearCommBreak(h);
        break;
    }
    return ok ? 0 : last_error();
}

serial_line_writer line_writer = system_line_writer;

// Windows refuses a second open of a COM port opened without sharing; Wine opens it again. A
// named event per port name, held in the port's record while the port is open, refuses the
// second open the same way under both, for every program that uses this library.

// ERROR_ACCESS_DENIED when another open holds the name; 0 with the guard in guard otherwise.
serial_error take_guard(const char* port_name, HANDLE& guard) {
    guard = nullptr;
    char name[MAX_PATH];
    int length = std::snprintf(name, sizeof name, "Local\\KorrinARMCortex-port-%s", port_name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof name)
        return ERROR_FILENAME_EXCED_RANGE;
    // Object names may not hold a backslash beyond the namespace's; COM names ignore case.
    for (char* c = name + std::strlen("Local\\"); *c; ++c)
        *c = *c == '\\' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    const HANDLE h = CreateEventA(nullptr, TRUE, FALSE, name);
    if (!h)
        return last_error();
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return ERROR_ACCESS_DENIED;
    }
    guard = h;
    return 0;
}

bool read_control_block(intptr_t port, DCB& dcb) {
    if (!is_valid(port)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    return GetCommState(as_handle(port), &dcb) != 0;
}

// Binary 8N1 without parity checks, flow control, character translation or abort on error;
// members not named here keep the port's values.
void set_line_members(DCB& dcb, int32_t baud_rate) {
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
}

} // namespace

void serial_error_text(serial_error error, std::span<char> text) {
    if (text.empty())
        return;
    // FormatMessageA fails outright when the text does not fit: it is formatted in full here
    // and then cut to fit.
    char full[1024];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageA(flags, nullptr, error, english_us, full, sizeof full, nullptr);
    if (length == 0) // a system without the English texts still has its own
        length = FormatMessageA(flags, nullptr, error, 0, full, sizeof full, nullptr);
    if (length == 0 || length >= sizeof full) {
        std::snprintf(text.data(), text.size(), "Unknown error %lu",
                      static_cast<unsigned long>(error));
        return;
    }
    // The system's texts end with a line break, which would split a log line in two.
    while (length > 0 &&
           (full[length - 1] == '\r' || full[length - 1] == '\n' || full[length - 1] == ' '))
        --length;
    full[length] = '\0';
    std::snprintf(text.data(), text.size(), "%s", full);
}

serial_error serial_port_open(const char* port_name, intptr_t& port, serial_port_record& record) {
    port = invalid_serial_handle;
    if (port_name == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (port_name[0] == '\0')
        return ERROR_FILE_NOT_FOUND;
    char path[MAX_PATH];
    const int length = std::snprintf(path, sizeof path, "\\\\.\\%s", port_name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path)
        return ERROR_FILENAME_EXCED_RANGE;

    const HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    // A device that is no serial port ("NUL", a printer) is refused here rather than at the
    // first setting that fails.
    COMMPROP properties{};
    serial_error error = GetCommProperties(h, &properties) ? 0 : last_error();
    HANDLE guard = nullptr;
    if (error == 0)
        error = take_guard(port_name, guard);
    if (error != 0) {
        CloseHandle(h);
        return error;
    }
    record = {};
    record.exclusivity_guard = from_handle(guard);
    port = from_handle(h);
    return 0;
}

void serial_port_close(intptr_t port, serial_port_record& record) {
    if (!is_valid(port))
        return;
    if (record.exclusivity_guard != 0)
        CloseHandle(as_handle(record.exclusivity_guard));
    record.exclusivity_guard = 0;
    CloseHandle(as_handle(port));
}

// With control_lines_enabled the driver raises DTR and RTS itself when it takes the block, and
// without it the driver clears them: that is what a Windows port does with the control modes.
serial_setup_result serial_port_configure(intptr_t port, int32_t baud_rate,
                                          bool control_lines_enabled) {
    if (baud_rate <= 0)
        return {ERROR_INVALID_PARAMETER, false};
    DCB dcb;
    if (!read_control_block(port, dcb))
        return {last_error(), true};
    set_line_members(dcb, baud_rate);
    dcb.fDtrControl = control_lines_enabled ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = control_lines_enabled ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(as_handle(port), &dcb))
        return {last_error(), false};
    return {0, false};
}

// The driver applies the control modes with the block: they are set to the levels the lines
// stand at, so that the new rate does not raise or clear either.
serial_setup_result serial_port_set_baud_rate(intptr_t port, int32_t baud_rate, bool dtr_on,
                                              bool rts_on) {
    if (baud_rate <= 0)
        return {ERROR_INVALID_PARAMETER, false};
    DCB dcb;
    if (!read_control_block(port, dcb))
        return {last_error(), true};
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.fDtrControl = dtr_on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rts_on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(as_handle(port), &dcb))
        return {last_error(), false};
    return {0, false};
}

serial_error serial_port_queue_limits(intptr_t port, uint32_t& max_transmit,
                                      uint32_t& max_receive) {
    max_transmit = 0;
    max_receive = 0;
    if (!is_valid(port))
        return ERROR_INVALID_HANDLE;
    COMMPROP properties{};
    if (!GetCommProperties(as_handle(port), &properties))
        return last_error();
    max_transmit = properties.dwMaxTxQueue;
    max_receive = properties.dwMaxRxQueue;
    return 0;
}

serial_error serial_port_set_buffer_sizes(intptr_t port, uint32_t receive_size,
                                          uint32_t transmit_size) {
    if (!is_valid(port))
        return ERROR_INVALID_HANDLE;
    return SetupComm(as_handle(port), receive_size, transmit_size) ? 0 : last_error();
}

serial_error serial_port_check(intptr_t port) {
    DCB dcb;
    return read_control_block(port, dcb) ? 0 : last_error();
}

void serial_port_clear_errors(intptr_t port) {
    if (!is_valid(port))
        return;
    DWORD errors = 0;
    ClearCommError(as_handle(port), &errors, nullptr);
}

serial_error serial_port_purge(intptr_t port, serial_queue queue) {
    if (!is_valid(port))
        return ERROR_INVALID_HANDLE;
    const DWORD flags = queue == serial_queue::receive ? PURGE_RXABORT | PURGE_RXCLEAR
                                                       : PURGE_TXABORT | PURGE_TXCLEAR;
    return PurgeComm(as_handle(port), flags) ? 0 : last_error();
}

serial_error serial_port_set_dtr(intptr_t port, bool on) {
    return line_writer(port, on ? serial_line_action::dtr_on : serial_line_action::dtr_off);
}

serial_error serial_port_set_rts(intptr_t port, bool on) {
    return line_writer(port, on ? serial_line_action::rts_on : serial_line_action::rts_off);
}

serial_error serial_port_set_break(intptr_t port, bool on) {
    return line_writer(port, on ? serial_line_action::break_on : serial_line_action::break_off);
}

serial_line_writer set_serial_line_writer(serial_line_writer writer) {
    const serial_line_writer previous = line_writer;
    line_writer = writer ? writer : system_line_writer;
    return previous;
}

serial_error cancel_event_create(intptr_t& event) {
    // Manual reset: once signalled it ends every read until it is reset.
    const HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    event = h ? from_handle(h) : invalid_serial_handle;
    return h ? 0 : last_error();
}

serial_error cancel_event_signal(intptr_t event) {
    if (!is_valid(event))
        return ERROR_INVALID_HANDLE;
    return SetEvent(as_handle(event)) ? 0 : last_error();
}

serial_error cancel_event_reset(intptr_t event) {
    if (!is_valid(event))
        return ERROR_INVALID_HANDLE;
    return ResetEvent(as_handle(event)) ? 0 : last_error();
}

void cancel_event_close(intptr_t event) {
    if (is_valid(event))
        CloseHandle(as_handle(event));
}

} // namespace korrin
