// Line faults: the whole job (connect, erase, program, verify) against simulators whose line
// corrupts and drops bytes at random, many times with a new seed each. Every run must end in
// success with the image in flash or in a failure with an error message: never success with
// wrong flash, never a wait beyond what the library's time-outs allow, and after every failure
// a new connection must work.
//
// The new connection goes to a fault-free simulator started on the flash the failed run left
// behind (its dump): the simulator's fault rates are fixed when it starts, and the same noisy
// line may legitimately fail again, while a target that was left mid-command or with its echo
// off is what a reset clears on real hardware. So the check is on the library: whatever state
// the failure left it in (port open or closed, half-read lines, pushed-back bytes, saved
// time-outs), kr_connect without a kr_disconnect first must reach the new target and read
// its flash correctly.
//
// Each part runs at two noise levels. At 0.1 % of bytes corrupted and 0.1 % dropped in each
// direction hardly any job can succeed (a 512-byte UUencoded block meets a fault three times
// in four, and a write gives up after three RESENDs), so the failure paths and the recovery
// are what that level tests. At 0.002 % a good share of jobs succeed after faults the protocol
// recovered from, which is where a success with wrong flash would show.
//
// Environment: KORRIN_SOAK_RUNS (runs per case, default 10; `make soak` runs 200),
// KORRIN_SOAK_SEED (the first run's seed, default random; run i uses seed + i, so one run
// replays with its printed seed and KORRIN_SOAK_RUNS=1), KORRIN_SOAK_KEEP (a folder that
// receives each run's decoded library log and the simulator's event log).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>

#include "soak/soak_run.h"

namespace korrin_soak {
namespace {

using namespace std::chrono_literals;

double env_number(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text ? value : fallback;
}

uint64_t first_seed() {
    const char* text = std::getenv("KORRIN_SOAK_SEED");
    if (text != nullptr && *text != '\0')
        return std::strtoull(text, nullptr, 0);
    std::random_device random;
    return (uint64_t{random()} << 16) ^ random();
}

struct tally {
    int runs = 0;
    int by_verdict[5] = {};
    int reconnect_failures = 0;
    int failed_at_connect = 0, failed_at_erase = 0, failed_at_program = 0, failed_at_verify = 0;
    int caught_by_verify = 0; // programming reported success, verify found a difference
    milliseconds longest{0};

    void add(const run_record& run) {
        ++runs;
        ++by_verdict[static_cast<int>(run.result)];
        reconnect_failures += run.reconnected ? 0 : 1;
        failed_at_connect += run.step == "connect";
        failed_at_erase += run.step == "erase";
        failed_at_program += run.step == "program";
        failed_at_verify += run.step == "verify";
        caught_by_verify += run.step == "verify" && run.status == -17;
        longest = std::max(longest, run.elapsed);
    }
    int count(verdict v) const { return by_verdict[static_cast<int>(v)]; }
};

double seconds(milliseconds ms) {
    return static_cast<double>(ms.count()) / 1000.0;
}

struct soak_case {
    const soak_part* part;
    double rate; // of corrupted and of dropped bytes, each, per byte and direction
    const char* name;
};

void PrintTo(const soak_case& c, std::ostream* out) {
    *out << c.name;
}

void print_run(const soak_case& c, int index, int runs, uint64_t seed, const run_record& run) {
    std::printf("[soak] %s run %d/%d seed %llu: %s", c.name, index + 1, runs,
                static_cast<unsigned long long>(seed), verdict_name(run.result));
    if (!run.step.empty())
        std::printf(" at %s (%d %s)", run.step.c_str(), run.status, run.message.c_str());
    if (!run.detail.empty())
        std::printf(" [%s]", run.detail.c_str());
    std::printf(" in %.2f s of %.1f s allowed", seconds(run.elapsed), seconds(run.bound));
    if (!run.reconnected)
        std::printf("; NEW CONNECTION FAILED: %s", run.reconnect_problem.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

class LineFaults : public ::testing::TestWithParam<soak_case> {
protected:
    void SetUp() override {
        paths.dir = dir.path;
        paths.log = dir.path / "korrin.log";
        if (const char* keep = std::getenv("KORRIN_SOAK_KEEP"))
            paths.keep = keep;
        kr_set_timeouts(4, 15); // the shortest the library allows
        kr_set_autobaud_configuration(400, 150, 20);
    }
    void TearDown() override {
        kr_disconnect();
        kr_select_debug_mode(0, nullptr);
    }

    korrin_test::scratch_dir dir;
    soak_paths paths;
    call_watchdog watchdog;
};

TEST_P(LineFaults, EveryRunSucceedsOrFailsWithAnErrorAndTheNextConnectionWorks) {
    const soak_case& c = GetParam();
    const soak_part& part = *c.part;
    paths.label = c.name;
    const int runs = static_cast<int>(env_number("KORRIN_SOAK_RUNS", 10));
    const uint64_t seed = first_seed();
    line_faults faults;
    faults.corrupt_rate = c.rate;
    faults.drop_rate = c.rate;

    // The same job on a clean line: it must succeed, and its time is the base of every bound.
    run_timing timing;
    timing.fault_free = 20s;
    const run_record clean = soak_run(part, {seed, 0, 0}, timing, watchdog, paths);
    ASSERT_EQ(clean.result, verdict::succeeded)
        << clean.step << ": " << clean.status << " " << clean.message << " " << clean.detail;
    timing.fault_free = std::max(clean.elapsed, milliseconds(200));

    std::printf("[soak] %s: %s, %u KB image, %d runs from seed %llu, corrupt %.3f %% and drop "
                "%.3f %% per byte and direction; the clean job takes %.2f s. Replay a run: "
                "KORRIN_SOAK_SEED=<seed> KORRIN_SOAK_RUNS=1 --gtest_filter='*%s'\n",
                c.name, part.transfer, part.image_size / 1024, runs,
                static_cast<unsigned long long>(seed), faults.corrupt_rate * 100,
                faults.drop_rate * 100, seconds(timing.fault_free), c.name);
    tally counts;
    for (int i = 0; i < runs; ++i) {
        faults.seed = seed + static_cast<uint64_t>(i);
        const run_record run = soak_run(part, faults, timing, watchdog, paths);
        print_run(c, i, runs, faults.seed, run);
        counts.add(run);
        EXPECT_NE(run.result, verdict::silent_corruption) << "seed " << faults.seed;
        EXPECT_NE(run.result, verdict::hang) << "seed " << faults.seed << ": " << run.detail;
        EXPECT_NE(run.result, verdict::failed_unclearly) << "seed " << faults.seed;
        EXPECT_TRUE(run.reconnected) << "seed " << faults.seed << ": " << run.reconnect_problem;
    }
    std::printf("[soak] %s: %d runs: %d succeeded, %d failed cleanly, %d silent corruption, "
                "%d hangs, %d failed without an error, %d new connections failed; failures at "
                "connect %d, erase %d, program %d, verify %d (%d of them differences in flash "
                "that programming had reported written); longest run %.2f s\n",
                c.name, counts.runs, counts.count(verdict::succeeded),
                counts.count(verdict::failed_cleanly), counts.count(verdict::silent_corruption),
                counts.count(verdict::hang), counts.count(verdict::failed_unclearly),
                counts.reconnect_failures, counts.failed_at_connect, counts.failed_at_erase,
                counts.failed_at_program, counts.failed_at_verify, counts.caught_by_verify,
                seconds(counts.longest));
}

const soak_part lpc1768 = {&korrin_e2e::lpc1768, "UUencoded", 64 * 1024, 0x1000};
const soak_part lpc824 = {&korrin_e2e::lpc824, "binary", 16 * 1024, 0x1000};

const soak_case cases[] = {
    {&lpc1768, 0.001, "LPC1768_uuencoded_at_0_1_percent"},
    {&lpc1768, 0.00002, "LPC1768_uuencoded_at_0_002_percent"},
    {&lpc824, 0.001, "LPC824_binary_at_0_1_percent"},
    {&lpc824, 0.00002, "LPC824_binary_at_0_002_percent"},
};

INSTANTIATE_TEST_SUITE_P(Soak, LineFaults, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<soak_case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace korrin_soak
