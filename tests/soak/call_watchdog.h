// A watchdog over library calls that talk to korrin-sim, so that a hang fails a test instead of
// stalling it. While armed it watches the library's diagnostic log: every wait of the library
// is bounded by one of its time-outs and ends in a log line, so a log that stays unchanged for
// longer than the quiet limit, or a call that runs past the hard limit, is a hang. It then kills
// the simulator (SIGKILL), which ends any read the library is blocked in; a library that still
// does not return within the grace time is stuck for good, and the process ends with exit code
// 3 and a message naming the run, so that the runner reports a failure rather than waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace korrin_soak {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct watchdog_limits {
    milliseconds quiet; // longest time without a new log line
    milliseconds hard;  // longest time for everything done while armed
    milliseconds grace; // how long the library has to return after the simulator was killed
};

class call_watchdog {
public:
    call_watchdog() : thread_([this] { watch(); }) {}
    ~call_watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    call_watchdog(const call_watchdog&) = delete;
    call_watchdog& operator=(const call_watchdog&) = delete;

    void arm(pid_t sim, std::filesystem::path log, watchdog_limits limits, std::string label) {
        std::lock_guard lock(mutex_);
        sim_ = sim;
        log_ = std::move(log);
        limits_ = limits;
        label_ = std::move(label);
        armed_at_ = last_growth_ = steady_clock::now();
        last_size_ = log_size();
        fired_ = false;
        reason_.clear();
        armed_ = true;
    }

    // Ends the watch; the simulator is never signalled after this returns.
    void disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }

    // Why the watchdog fired during the last arming; empty when it did not.
    std::string reason() const {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    uintmax_t log_size() const {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(log_, error);
        return error ? 0 : size;
    }

    void watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, milliseconds(50));
            if (!armed_)
                continue;
            const auto now = steady_clock::now();
            if (fired_) {
                if (now - fired_at_ > limits_.grace) {
                    std::fprintf(stderr,
                                 "\n%s: HANG: the library did not return %lld ms after "
                                 "the simulator was killed (%s)\n",
                                 label_.c_str(), static_cast<long long>(limits_.grace.count()),
                                 reason_.c_str());
                    std::fflush(stderr);
                    _exit(3);
                }
                continue;
            }
            const uintmax_t size = log_size();
            if (size != last_size_) {
                last_size_ = size;
                last_growth_ = now;
            }
            if (now - last_growth_ > limits_.quiet)
                reason_ = "no log line for " + std::to_string(limits_.quiet.count()) + " ms";
            else if (now - armed_at_ > limits_.hard)
                reason_ = "still busy after " + std::to_string(limits_.hard.count()) + " ms";
            else
                continue;
            fired_ = true;
            fired_at_ = now;
            kill(sim_, SIGKILL);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool armed_ = false;
    bool fired_ = false;
    pid_t sim_ = -1;
    std::filesystem::path log_;
    watchdog_limits limits_{};
    std::string label_;
    std::string reason_;
    steady_clock::time_point armed_at_, last_growth_, fired_at_;
    uintmax_t last_size_ = 0;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace korrin_soak
