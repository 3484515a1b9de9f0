// The operator page and the JSON API, served from fixed files and the station's state; nothing
// a request carries names a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record_store.h"

namespace korrin_cli {

// What the server asks of the station; every call may come from any of its threads.
class station_view {
public:
    virtual ~station_view() = default;
    // The whole state: job, counters, tiles (the page's event).
    virtual std::string status_json() = 0;
    virtual std::string ports_json() = 0;
    // Waits until the state is newer than seen (or the time is up); returns its version.
    virtual uint64_t wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) = 0;
    virtual bool stopping() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual record_store& records() = 0;
};

enum class token_role { none, operator_role, admin };

struct http_settings {
    std::string host;
    int port = 8080;
    // Each token and what it may do; empty: no token is asked for (loopback only).
    std::vector<std::pair<std::string, token_role>> tokens;
    std::string page_dir;
};

class station_server {
public:
    // Binds at once: a failure (exit 2) when the address cannot be had.
    station_server(const http_settings& settings, station_view& view);
    ~station_server();
    int port() const;
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// "HOST:PORT" ([v6]:PORT too); a usage failure when malformed.
std::pair<std::string, int> parse_listen(const std::string& text);
bool is_loopback(const std::string& host);
// The lines of a token file: "operator SECRET" or "admin SECRET" (a bare SECRET is an
// operator's).
std::vector<std::pair<std::string, token_role>> read_token_file(const std::string& path);

// RFC 4180: fields with commas, quotes or line ends quoted.
std::string csv_line(const std::vector<std::string>& fields);

} // namespace korrin_cli
