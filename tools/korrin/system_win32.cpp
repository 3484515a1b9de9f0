#include "system.h"

#include <windows.h>

#include <csignal>
#include <cstdio>

namespace korrin_cli {

// The C runtime turns Ctrl-C and Ctrl-Break into SIGINT and SIGBREAK, and puts the default back
// before calling the handler: a second press ends the program, as on other systems.
void install_signal_handlers(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGBREAK, handler);
    std::signal(SIGTERM, handler);
}

struct raw_keyboard::saved_settings {
    DWORD mode;
};

raw_keyboard::raw_keyboard() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode))
        return; // not a console: a pipe or a file is read as it is
    const DWORD raw = mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    if (SetConsoleMode(input, raw))
        saved_ = std::make_unique<saved_settings>(saved_settings{mode});
}

raw_keyboard::~raw_keyboard() {
    if (saved_)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_->mode);
}

int read_keyboard(char* buffer, size_t size, int wait_ms) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode)) {
        // A console: wait for a key, then take the characters it produced.
        if (WaitForSingleObject(input, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0)
            return -1;
        DWORD pending = 0;
        if (!GetNumberOfConsoleInputEvents(input, &pending) || pending == 0)
            return -1;
        INPUT_RECORD records[64];
        DWORD count = 0;
        if (!ReadConsoleInputA(input, records, 64, &count))
            return 0;
        int n = 0;
        for (DWORD i = 0; i < count && static_cast<size_t>(n) < size; ++i) {
            const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
            if (records[i].EventType == KEY_EVENT && key.bKeyDown && key.uChar.AsciiChar)
                buffer[n++] = key.uChar.AsciiChar;
        }
        return n > 0 ? n : -1;
    }
    // A pipe: what it holds now, or a short wait for more.
    DWORD available = 0;
    if (GetFileType(input) == FILE_TYPE_PIPE) {
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr))
            return 0; // the writer has gone: the end of input
        if (available == 0) {
            Sleep(static_cast<DWORD>(wait_ms));
            return -1;
        }
    }
    DWORD got = 0;
    const DWORD wanted = available != 0 && available < size ? available : static_cast<DWORD>(size);
    if (!ReadFile(input, buffer, wanted, &got, nullptr) || got == 0)
        return 0;
    return static_cast<int>(got);
}

void write_output(const void* data, size_t size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
}

bool write_temp_file(const char* prefix, const std::string& text, std::string& path,
                     std::string& error) {
    char directory[MAX_PATH];
    char name[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, directory);
    if (length == 0 || length >= MAX_PATH || GetTempFileNameA(directory, prefix, 0, name) == 0) {
        error = "no temporary folder";
        return false;
    }
    std::FILE* file = std::fopen(name, "wb");
    const bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && std::fclose(file) != 0)
        error = "cannot close it";
    if (!written) {
        error = "cannot write it";
        DeleteFileA(name);
        return false;
    }
    path = name;
    return true;
}

} // namespace korrin_cli
