// Win32 processes and temporary files for the external programs: GetTempPathA and
// GetTempFileNameA, CreateProcessA of the command line as it stands, an anonymous pipe for the
// output and WaitForSingleObject for the end. Every process runs in a job object of its own,
// which the programs it starts join as well, so that ending the job ends them all.
#include "platform/process.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/win32/win32_handle.h"

namespace korrin {

namespace {

HANDLE process_handle(const process& p) {
    return is_valid(p.id) ? as_handle(p.id) : nullptr;
}

void close_if_valid(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

void record_end(process& p) {
    p.ended = true;
    DWORD code = 0;
    if (GetExitCodeProcess(process_handle(p), &code) && code != STILL_ACTIVE) {
        p.exit_code_known = true;
        p.exit_code = static_cast<int>(code);
    }
}

// Inheritance limited to the handles the child is given, so that it holds no other handle of
// the library or the host (a host's open port, the other end of another pipe).
struct inherited_handles {
    std::vector<unsigned char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    HANDLE handles[2];

    inherited_handles(HANDLE a, HANDLE b) : handles{a, b} {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0)
            return;
        storage.resize(size);
        auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(candidate, 1, 0, &size))
            return;
        const SIZE_T count = a == b ? 1 : 2;
        if (!UpdateProcThreadAttribute(candidate, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                       count * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(candidate);
            return;
        }
        list = candidate;
    }
    ~inherited_handles() {
        if (list)
            DeleteProcThreadAttributeList(list);
    }
    inherited_handles(const inherited_handles&) = delete;
    inherited_handles& operator=(const inherited_handles&) = delete;
};

// The hex generator: standard output and standard error into the pipe's write end, standard
// input empty, its window hidden.
bool start_piped(char* command_line, HANDLE write_end, PROCESS_INFORMATION& info) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = write_end;
    inherited_handles inherited(input, write_end);
    DWORD flags = CREATE_SUSPENDED;
    if (inherited.list) {
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = inherited.list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const BOOL ok = CreateProcessA(nullptr, command_line, nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &startup.StartupInfo, &info);
    CloseHandle(input);
    return ok != 0;
}

// The JIT module: no window of its own and no handle of ours.
bool start_discarded(char* command_line, PROCESS_INFORMATION& info) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    return CreateProcessA(nullptr, command_line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info) != 0;
}

} // namespace

bool temp_directory(std::span<char> directory) {
    if (directory.empty())
        return false;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(directory.size(), MAXDWORD));
    const DWORD length = GetTempPathA(size, directory.data());
    return length != 0 && length < size;
}

bool create_temp_file(const char* directory, const char* prefix, std::span<char> path) {
    if (directory == nullptr || prefix == nullptr || path.empty())
        return false;
    path[0] = '\0';
    char name[MAX_PATH];
    // Unique number 0: the system picks the name and creates the empty file.
    if (GetTempFileNameA(directory, prefix, 0, name) == 0)
        return false;
    const size_t length = std::strlen(name);
    if (length >= path.size()) {
        DeleteFileA(name);
        return false;
    }
    std::memcpy(path.data(), name, length + 1);
    return true;
}

bool delete_file(const char* path) {
    return path != nullptr && DeleteFileA(path) != 0;
}

// The rules by which the C runtime splits a command line: a word in double quotes, a quote
// inside it preceded by a backslash, and backslashes doubled where a quote follows them.
void append_literal_argument(std::string& command_line, std::string_view word) {
    command_line += " \"";
    size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            command_line.append(backslashes * 2 + 1, '\\');
        } else {
            command_line.append(backslashes, '\\');
        }
        backslashes = 0;
        command_line += c;
    }
    command_line.append(backslashes * 2, '\\');
    command_line += '"';
}

bool process_start(const char* command_line, process_output output, process& p) {
    p = process{};
    if (command_line == nullptr)
        return false;
    std::vector<char> writable(command_line, command_line + std::strlen(command_line) + 1);

    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (output == process_output::piped) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
            return false;
        if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
            CloseHandle(read_end);
            CloseHandle(write_end);
            return false;
        }
    }

    PROCESS_INFORMATION info{};
    const bool started = output == process_output::piped
                             ? start_piped(writable.data(), write_end, info)
                             : start_discarded(writable.data(), info);
    // Only the child may hold the write end, or the pipe would never report its end.
    const bool closed = write_end == nullptr || CloseHandle(write_end) != 0;
    if (!started) {
        close_if_valid(read_end);
        return false;
    }
    // Into its job before it runs, so that nothing it starts escapes. A host that is itself in a
    // job which allows no other (before Windows 8) leaves the process without one.
    const HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, info.hProcess)) {
        CloseHandle(job);
        p.group = -1;
    } else if (job) {
        p.group = from_handle(job);
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    p.id = from_handle(info.hProcess);
    p.output = read_end ? from_handle(read_end) : invalid_process_output;
    if (!closed) {
        process_release(p);
        return false;
    }
    return true;
}

int process_read_output(process& p, std::span<char> buf) {
    if (!is_valid(p.output) || buf.empty())
        return 0;
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(buf.size(), INT_MAX));
    DWORD got = 0;
    if (ReadFile(as_handle(p.output), buf.data(), wanted, &got, nullptr))
        return static_cast<int>(got);
    // Every writer has closed its end: the output is over.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

void process_close_output(process& p) {
    if (is_valid(p.output))
        CloseHandle(as_handle(p.output));
    p.output = invalid_process_output;
}

process_wait_result process_wait(process& p, uint32_t timeout_ms) {
    if (p.ended)
        return process_wait_result::ended;
    const HANDLE h = process_handle(p);
    if (!h)
        return process_wait_result::failed;
    // INFINITE is 0xFFFFFFFF: the longest finite wait stops just short of it.
    const DWORD wait = std::min<DWORD>(timeout_ms, INFINITE - 1);
    switch (WaitForSingleObject(h, wait)) {
    case WAIT_OBJECT_0:
        record_end(p);
        return process_wait_result::ended;
    case WAIT_TIMEOUT:
        return process_wait_result::timed_out;
    default:
        return process_wait_result::failed;
    }
}

bool process_exit_code(const process& p, int& code) {
    if (!p.ended || !p.exit_code_known)
        return false;
    code = p.exit_code;
    return true;
}

// CreateProcessA itself fails for a program that cannot be found or started.
bool process_not_started(const process&) {
    return false;
}

void process_kill(process& p) {
    const HANDLE h = process_handle(p);
    if (p.ended || !h)
        return;
    if (!is_valid(p.group) || !TerminateJobObject(as_handle(p.group), 1))
        TerminateProcess(h, 1);
    if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0)
        record_end(p);
}

void process_release(process& p) {
    process_close_output(p);
    process_kill(p);
    if (const HANDLE h = process_handle(p))
        CloseHandle(h);
    if (is_valid(p.group))
        CloseHandle(as_handle(p.group));
    p = process{};
}

} // namespace korrin
