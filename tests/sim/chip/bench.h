// A host on the other end of one simulated chip: it sends bytes at a chosen terminal rate,
// records what the chip sends, the busy time it reports and its events.
#pragma once

#include "chip/chip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim_test {

struct recorder : sim::chip_io {
    std::string out;
    std::vector<std::string> events;
    uint64_t busy_us = 0;
    void send(std::string_view bytes) override { out += bytes; }
    void busy(uint32_t us) override { busy_us += us; }
    void event(std::string_view json) override { events.emplace_back(json); }
};

inline sim::chip_options options_for(std::string_view part) {
    sim::chip_options o;
    o.part = std::string(part);
    return o;
}

struct bench {
    recorder io;
    std::unique_ptr<sim::chip, void (*)(sim::chip*)> chip{nullptr, nullptr};
    uint32_t baud = 115200;

    explicit bench(std::string_view part) : bench(options_for(part)) {}
    explicit bench(const sim::chip_options& o) : chip(sim::make_chip(o, io)) {
        if (!chip)
            ADD_FAILURE() << "no part " << o.part;
    }

    sim::chip& c() { return *chip; }

    // Bytes as one burst: the chip sees them one by one, then an idle line. Code started by G
    // then goes on as the simulator's loop lets it, until it waits for the next byte (a few
    // turns at most; code that never waits is left running).
    void host(std::string_view bytes) {
        for (char ch : bytes)
            sim::chip_receive(*chip, static_cast<uint8_t>(ch), baud);
        sim::chip_idle(*chip);
        for (int turn = 0; turn < 20 && sim::chip_wants_time(*chip); ++turn)
            sim::chip_run(*chip);
    }

    std::string take() { return std::exchange(io.out, {}); }

    // What the chip sends in answer to these bytes.
    std::string ask(std::string_view bytes) {
        take();
        host(bytes);
        return take();
    }

    // Autobaud and synchronisation; the chip is then in command mode with echo on.
    void sync() {
        host("?");
        host("Synchronized\r\n");
        host("12000\r\n");
        take();
    }

    // Synchronised, echo off, unlocked: replies only.
    void ready() {
        sync();
        ask("A 0\r\n");
        ask("U 23130\r\n");
    }

    std::vector<uint8_t> peek(uint32_t address, uint32_t count) {
        return sim::chip_peek(*chip, sim::store::address_space, address, count);
    }

    bool saw(std::string_view fragment) const {
        for (const std::string& e : io.events)
            if (e.find(fragment) != std::string::npos)
                return true;
        return false;
    }

    void forget_events() { io.events.clear(); }
};

inline std::string lines(std::initializer_list<std::string_view> items) {
    std::string out;
    for (std::string_view s : items) {
        out += s;
        out += "\r\n";
    }
    return out;
}

} // namespace sim_test
