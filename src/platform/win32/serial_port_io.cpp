// Win32 serial ports: moving bytes with overlapped ReadFile and WriteFile, each request with an
// event of its own, and the cancel event beside the read's in one wait. The time-outs are the
// port's own: reads run under {ReadIntervalTimeout 0, multiplier 0, constant timeout_ms}, writes
// under {multiplier 0, constant timeout_ms}; a call puts its time-out in force when it differs
// from the one the port holds.
#include "platform/serial_port.h"

#include "platform/win32/win32_handle.h"

namespace korrin {

namespace {

enum class direction : uint8_t { read, write };

constexpr DWORD cancel_retry_ms = 20;

serial_transfer failure(size_t count, DWORD error) {
    return {serial_status::failed, count, static_cast<serial_error>(error)};
}

DWORD apply_timeout(HANDLE port, direction which, uint32_t timeout_ms) {
    COMMTIMEOUTS present{};
    if (!GetCommTimeouts(port, &present))
        return GetLastError();
    COMMTIMEOUTS wanted = present;
    if (which == direction::read) {
        wanted.ReadIntervalTimeout = 0;
        wanted.ReadTotalTimeoutMultiplier = 0;
        wanted.ReadTotalTimeoutConstant = timeout_ms;
    } else {
        wanted.WriteTotalTimeoutMultiplier = 0;
        wanted.WriteTotalTimeoutConstant = timeout_ms;
    }
    const bool same = wanted.ReadIntervalTimeout == present.ReadIntervalTimeout &&
                      wanted.ReadTotalTimeoutMultiplier == present.ReadTotalTimeoutMultiplier &&
                      wanted.ReadTotalTimeoutConstant == present.ReadTotalTimeoutConstant &&
                      wanted.WriteTotalTimeoutMultiplier == present.WriteTotalTimeoutMultiplier &&
                      wanted.WriteTotalTimeoutConstant == present.WriteTotalTimeoutConstant;
    if (same)
        return 0;
    return SetCommTimeouts(port, &wanted) ? 0 : GetLastError();
}

// One overlapped request and the manual-reset event that reports its end. The destructor
// never lets the request outlive the call that made it: a request still pending is cancelled
// and waited for, so that nothing is written into the caller's buffer after the return.
struct overlapped_request {
    HANDLE port;
    OVERLAPPED overlapped{};
    bool pending = false;

    explicit overlapped_request(HANDLE p) : port(p) {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~overlapped_request() {
        if (pending)
            finish_after_cancel();
        if (overlapped.hEvent)
            CloseHandle(overlapped.hEvent);
    }
    overlapped_request(const overlapped_request&) = delete;
    overlapped_request& operator=(const overlapped_request&) = delete;

    // The bytes moved by a request that has been cancelled or has ended by itself meanwhile.
    DWORD finish_after_cancel() {
        // Under Wine a cancel that comes just after the request started can miss it (the
        // request is not yet queued where the cancel looks), and the request would then wait
        // on for ever: the cancel is repeated until the request has ended.
        do {
            CancelIoEx(port, &overlapped);
        } while (WaitForSingleObject(overlapped.hEvent, cancel_retry_ms) == WAIT_TIMEOUT);
        DWORD moved = 0;
        GetOverlappedResult(port, &overlapped, &moved, TRUE);
        pending = false;
        return moved;
    }
};

// The end of a request that has completed: done, or ended early by the port's time-out.
// Windows reports a read that its time-out ends as a success with fewer bytes; Wine reports it
// as a failure with ERROR_TIMEOUT, with the count of the bytes that came all the same.
serial_transfer completed(overlapped_request& request, size_t wanted) {
    DWORD moved = 0;
    const BOOL ok = GetOverlappedResult(request.port, &request.overlapped, &moved, FALSE);
    request.pending = false;
    const DWORD error = ok ? 0 : GetLastError();
    if (!ok && error != ERROR_TIMEOUT)
        return failure(moved, error);
    if (moved == wanted)
        return {serial_status::done, moved, 0};
    return {serial_status::timed_out, moved, 0};
}

// Starts the request; false when the start failed (error says why).
template <typename start_function>
bool start(overlapped_request& request, start_function start_call, DWORD& error) {
    error = 0;
    if (!request.overlapped.hEvent) {
        error = GetLastError();
        return false;
    }
    if (start_call()) // ended at once; its event is signalled as well
        return true;
    error = GetLastError();
    if (error != ERROR_IO_PENDING)
        return false;
    error = 0;
    request.pending = true;
    return true;
}

} // namespace

serial_transfer serial_port_write(intptr_t port, std::span<const uint8_t> data,
                                  uint32_t timeout_ms) {
    if (!is_valid(port))
        return failure(0, ERROR_INVALID_HANDLE);
    if (data.empty())
        return {serial_status::done, 0, 0};
    const HANDLE h = as_handle(port);
    if (const DWORD error = apply_timeout(h, direction::write, timeout_ms))
        return failure(0, error);

    overlapped_request request(h);
    DWORD error = 0;
    const DWORD size = static_cast<DWORD>(data.size());
    if (!start(
            request, [&] { return WriteFile(h, data.data(), size, nullptr, &request.overlapped); },
            error))
        return failure(0, error);
    // The port's write time-out bounds the wait.
    if (WaitForSingleObject(request.overlapped.hEvent, INFINITE) != WAIT_OBJECT_0) {
        error = GetLastError();
        return failure(request.finish_after_cancel(), error);
    }
    return completed(request, data.size());
}

serial_transfer serial_port_read(intptr_t port, intptr_t cancel, std::span<uint8_t> buf,
                                 uint32_t timeout_ms) {
    if (!is_valid(port))
        return failure(0, ERROR_INVALID_HANDLE);
    if (buf.empty())
        return {serial_status::done, 0, 0};
    const HANDLE h = as_handle(port);
    if (const DWORD error = apply_timeout(h, direction::read, timeout_ms))
        return failure(0, error);

    overlapped_request request(h);
    DWORD error = 0;
    const DWORD size = static_cast<DWORD>(buf.size());
    if (!start(
            request, [&] { return ReadFile(h, buf.data(), size, nullptr, &request.overlapped); },
            error))
        return failure(0, error);

    // The read's event comes first: when both are signalled, the bytes that came win.
    const HANDLE waits[2] = {request.overlapped.hEvent,
                             is_valid(cancel) ? as_handle(cancel) : nullptr};
    const DWORD count = waits[1] ? 2 : 1;
    const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0)
        return completed(request, buf.size());
    if (woken == WAIT_OBJECT_0 + 1) {
        const DWORD moved = request.finish_after_cancel();
        if (moved == size) // the read ended by itself before the cancel reached it
            return {serial_status::done, moved, 0};
        return {serial_status::cancelled, moved, 0};
    }
    error = GetLastError();
    return failure(request.finish_after_cancel(), error);
}

// Windows ports deliver what their driver has gathered in one completion: nothing to gain here.
serial_transfer serial_port_read_ahead(intptr_t port, intptr_t cancel, std::span<uint8_t> buf,
                                       size_t wanted, size_t, uint32_t, uint32_t timeout_ms) {
    return serial_port_read(port, cancel, buf.first(wanted < buf.size() ? wanted : buf.size()),
                            timeout_ms);
}

} // namespace korrin
