// The event log: one JSON object per line, flushed as it is written so that a test reading the
// file while the simulator runs sees every event that has happened.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sim {

struct event_log {
    std::FILE* file = nullptr;

    event_log() = default;
    event_log(const event_log&) = delete;
    event_log& operator=(const event_log&) = delete;
    ~event_log();
};

// False with a reason when the file cannot be created. An empty path keeps the log closed.
bool open_event_log(event_log& log, const std::string& path, std::string& error);

// Writes one object and its line end; nothing when the log is closed.
void write_event(event_log& log, std::string_view json_object);

// A JSON string literal, quotes included.
std::string json_string(std::string_view text);

} // namespace sim
