// A station under test: korrin station on a job the test writes, its record, its API over HTTP
// on loopback, and simulated boards that appear in the folder of links its job watches.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "cli_fixture.h"

namespace korrin_station_test {

using namespace korrin_cli_test;
using namespace std::chrono_literals;

struct http_reply {
    int status = 0;
    std::string body;
};

// One request, HTTP/1.0 so that the server closes the connection after its answer.
inline http_reply http(int port, const std::string& method, const std::string& path,
                       const std::vector<std::string>& headers = {}, const std::string& body = "") {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    http_reply reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return reply;
    }
    std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    for (const std::string& h : headers)
        request += h + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!write(fd, request.data(), request.size());
    std::string answer;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    if (answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12)
        reply.status = std::atoi(answer.c_str() + 9);
    const size_t end = answer.find("\r\n\r\n");
    if (end != std::string::npos)
        reply.body = answer.substr(end + 4);
    return reply;
}

inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// Waits until check() holds, up to timeout.
template <typename F> bool eventually(F check, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (check())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

// The serial number as the job writes it: 4 little-endian bytes.
inline std::string serial_bytes(uint64_t serial) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(serial >> (8 * i) & 0xFF);
    return bytes;
}

constexpr uint32_t serial_address = 0x7F00;

class station_bench {
public:
    // port: the one port the job watches, a name in the folder of links; every link in it when
    // empty.
    explicit station_bench(const std::string& extra_job = "", const std::string& image = blinky_hex,
                           const std::string& port = "")
        : links(dir.path / "links"), db((dir.path / "record.db").string()),
          job((dir.path / "job.toml").string()) {
        std::filesystem::create_directory(links);
        std::ofstream(job) << "name = \"sensor-board rev C\"\nimage = \"" << image
                           << "\"\ndevice = \"LPC1768\"\nports = [\"" << links.string()
                           << "/" << (port.empty() ? "*" : port) << "\"]\n"
                           << extra_job
                           << "[serial]\nstart = 1000\naddress = 0x7F00\n";
    }

    void start(std::vector<std::string> extra = {}) {
        port = free_port();
        std::vector<std::string> arguments = {"station", job, "--db", db, "--listen",
                                              "127.0.0.1:" + std::to_string(port)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        run_options options;
        options.timeout = 180s;
        process = std::make_unique<korrin_process>(arguments, options);
        ASSERT_TRUE(eventually([&] { return http(port, "GET", "/api/ports").status == 200; },
                               15s))
            << describe(process->finish());
    }

    // A simulated board plugged in: its port appears in the folder the job watches.
    korrin_test::sim_process& plug(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--part", "LPC1768", "--link",
                                              (links / name).string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        boards.push_back(std::make_unique<korrin_test::sim_process>(arguments));
        return *boards.back();
    }

    json_value get(const std::string& path) const {
        const http_reply reply = http(port, "GET", path);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return parse_json(reply.body);
    }

    json_value records() const { return get("/api/records"); }

    // The rows once there are count of them.
    json_value wait_for_records(size_t count, std::chrono::milliseconds timeout = 60s) const {
        eventually([&] { return records().items.size() >= count; }, timeout);
        return records();
    }

    json_value tile(const std::string& name) const {
        const json_value ports = get("/api/ports");
        for (const json_value& t : ports["ports"].items) {
            if (t["port"].text == (links / name).string())
                return t;
        }
        return {};
    }

    korrin_test::scratch_dir dir;
    std::filesystem::path links;
    std::string db;
    std::string job;
    int port = 0;
    std::unique_ptr<korrin_process> process;
    std::vector<std::unique_ptr<korrin_test::sim_process>> boards;
};

// The row of the board whose chip gives this serial number.
inline const json_value* row_of_chip(const json_value& rows, const std::string& chip) {
    for (const json_value& row : rows.items) {
        if (row["chip_serial"].text == chip)
            return &row;
    }
    return nullptr;
}

// The flash holds the image and, at its address, the serial number the row says it was given.
inline void expect_programmed(const korrin_test::sim_process& board, uint64_t serial) {
    ASSERT_TRUE(board.dump());
    const std::string flash = board.dump_file("flash.bin");
    for (const auto& [address, byte] : hex_bytes(blinky_hex)) {
        if (address >= 0x1C && address < 0x20)
            continue; // the vector table's checksum, which programming fills in
        ASSERT_LT(address, flash.size());
        ASSERT_EQ(static_cast<uint8_t>(flash[address]), byte) << "at " << address;
    }
    EXPECT_EQ(flash.substr(serial_address, 4), serial_bytes(serial));
}

} // namespace korrin_station_test
