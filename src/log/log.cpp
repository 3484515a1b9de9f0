#include "log/log.h"

#include <cstdarg>
#include <cstdio>

namespace korrin {

namespace {

constexpr int open_attempts = 5;

constinit received_watcher watcher = nullptr;

const char* prefix_of(int kind) {
    switch (kind) {
    case log_tx:
        return "tx> ";
    case log_rx:
        return "rx> ";
    default:
        return "debug> ";
    }
}

// One entry: the file is open only while the entry is written. Scrambled bytes are gathered in a
// small buffer so a long entry costs a few writes rather than one per byte.
class log_entry {
public:
    log_entry() {
        if (log_destination().debug_mode == 0)
            return;
        for (int attempt = 0; attempt < open_attempts && !file_; ++attempt)
            file_ = std::fopen(log_destination().file_name, "a+b");
        if (file_)
            std::fseek(file_, 0, SEEK_END);
    }
    ~log_entry() {
        if (!file_)
            return;
        drain();
        std::fclose(file_);
    }
    log_entry(const log_entry&) = delete;
    log_entry& operator=(const log_entry&) = delete;

    bool is_open() const { return file_ != nullptr; }

    void put(uint8_t byte) {
        if (used_ == sizeof buffer_)
            drain();
        buffer_[used_++] = log_scramble_table[byte];
    }
    void put(const char* text) {
        for (; *text; ++text)
            put(static_cast<uint8_t>(*text));
    }
    void put(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i)
            put(static_cast<uint8_t>(text[i]));
    }

private:
    void drain() {
        std::fwrite(buffer_, 1, used_, file_);
        used_ = 0;
    }

    std::FILE* file_ = nullptr;
    uint8_t buffer_[512];
    size_t used_ = 0;
};

} // namespace

void log_line(int kind, const char* text) {
    log_entry entry;
    if (!entry.is_open())
        return;
    entry.put(prefix_of(kind));
    if (text)
        entry.put(text);
    entry.put('\n');
}

void watch_received_bytes(received_watcher w) {
    watcher = w;
}

void log_bytes(int kind, const uint8_t* data, int count) {
    if (kind == log_rx && watcher != nullptr)
        watcher(data, count);
    log_entry entry;
    if (!entry.is_open())
        return;
    entry.put(prefix_of(kind));
    for (int i = 0; data && i < count; ++i) {
        uint8_t byte = data[i];
        if (byte >= 0x20 && byte <= 0x7E) {
            entry.put(byte);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "\\%2.2x", byte);
            entry.put(escaped);
        }
    }
    entry.put('\n');
}

int log_printf(const char* format, ...) {
    if (log_destination().debug_mode == 0)
        return 0;
    char text[log_printf_limit + 1];
    va_list arguments;
    va_start(arguments, format);
    int formatted = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (formatted < 0)
        return 0;
    size_t length = static_cast<size_t>(formatted) < sizeof text ? static_cast<size_t>(formatted)
                                                                 : sizeof text - 1;
    log_entry entry;
    if (entry.is_open()) {
        entry.put(prefix_of(log_message));
        entry.put(text, length);
    }
    return static_cast<int>(length);
}

} // namespace korrin
