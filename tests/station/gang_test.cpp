// korrin station with many boards at once, boards pulled out during their job, and a station
// told to stop while boards are being programmed.
#include <csignal>
#include <set>

#include "station_fixture.h"

namespace korrin_station_test {
namespace {

const std::string json = "Content-Type: application/json";

int tiles_in(const station_bench& bench, const std::string& state) {
    const json_value ports = bench.get("/api/ports");
    int count = 0;
    for (const json_value& t : ports["ports"].items)
        count += t["state"].text == state;
    return count;
}

// An image of 24 KB, six of LPC1768's small sectors: at the simulator's real line speed it
// takes long enough to be caught part-way.
std::string large_image(const korrin_test::scratch_dir& dir) {
    korrin_test::memory_bytes memory;
    for (uint32_t a = 0; a < 24 * 1024; ++a)
        memory[a] = static_cast<uint8_t>(a * 7 + 3);
    const std::string image = (dir.path / "large.hex").string();
    std::ofstream(image) << korrin_test::intel_hex(memory);
    return image;
}

bool programming_under_way(const station_bench& bench, const std::string& name) {
    const json_value t = bench.tile(name);
    return t.type == json_value::kind::object && t["step"].text == "program" &&
           t["done"].integer() > 0;
}

TEST(StationGang, SixteenBoardsAtOnce) {
    constexpr int boards = 16;
    station_bench bench;
    bench.start({"--hold"});
    for (int i = 0; i < boards; ++i)
        bench.plug("board-" + std::to_string(i), {"--serial-number", "7 7 7 " + std::to_string(i)});
    ASSERT_TRUE(eventually([&] { return tiles_in(bench, "waiting") == boards; }));
    ASSERT_EQ(http(bench.port, "POST", "/api/start", {json}).status, 200);
    const json_value rows = bench.wait_for_records(boards, 90s);
    ASSERT_EQ(rows.items.size(), static_cast<size_t>(boards)) << describe(bench.process->finish());
    std::set<long long> serials;
    for (const json_value& row : rows.items) {
        SCOPED_TRACE(row["port"].text);
        EXPECT_EQ(row["result"].text, "pass") << row["cause"].text;
        serials.insert(row["serial"].integer());
        const std::string chip = row["chip_serial"].text;
        const size_t board = static_cast<size_t>(std::stoi(chip.substr(chip.rfind(' ') + 1)));
        ASSERT_LT(board, bench.boards.size());
        expect_programmed(*bench.boards[board], static_cast<uint64_t>(row["serial"].integer()));
    }
    EXPECT_EQ(serials.size(), static_cast<size_t>(boards));
    EXPECT_EQ(*serials.begin(), 1000);
    EXPECT_EQ(*serials.rbegin(), 1000 + boards - 1);
    EXPECT_EQ(tiles_in(bench, "pass"), boards);
    const json_value status = bench.get("/api/status");
    EXPECT_EQ(status["counters"]["passed"].integer(), boards);
    EXPECT_EQ(status["counters"]["failed"].integer(), 0);
    EXPECT_DOUBLE_EQ(status["counters"]["yield"].number, 1.0);
}

// A board pulled out of its fixture part-way (its simulator killed) fails with what its flash
// was left holding, keeps its number (it may hold it), and the next board on that port is
// programmed as a new one.
TEST(StationGang, BoardRemovedMidJob) {
    korrin_test::scratch_dir images;
    station_bench bench("retries = 0\n", large_image(images));
    bench.start();
    bench.plug("a", {"--realtime"});
    ASSERT_TRUE(eventually([&] { return programming_under_way(bench, "a"); }));
    // Pulled out with its adapter: the port goes at once (the station looks at its ports
    // every 300 ms) and the line dies.
    std::filesystem::remove(bench.links / "a");
    std::this_thread::sleep_for(500ms);
    bench.boards.back()->signal(SIGKILL);
    const json_value rows = bench.wait_for_records(1);
    ASSERT_EQ(rows.items.size(), 1u) << describe(bench.process->finish());
    const json_value& row = rows.items[0];
    EXPECT_EQ(row["result"].text, "fail");
    EXPECT_FALSE(row["cause"].text.empty());
    EXPECT_EQ(row["part"].text, "LPC1768");
    // Every sector the image and the serial number need was erased first; some, not all, were
    // written.
    EXPECT_EQ(integers(row["erased_sectors"]), (std::vector<long long>{0, 1, 2, 3, 4, 5, 7}));
    const std::vector<long long> written = integers(row["written_sectors"]);
    EXPECT_FALSE(written.empty());
    EXPECT_LT(written.size(), 7u);
    EXPECT_EQ(row["serial"].integer(), 1000);
    ASSERT_TRUE(eventually([&] { return bench.tile("a")["state"].text == "fail"; }, 5s));
    EXPECT_FALSE(bench.tile("a")["cause"].text.empty());

    bench.plug("a");
    const json_value after = bench.wait_for_records(2);
    ASSERT_EQ(after.items.size(), 2u) << describe(bench.process->finish());
    EXPECT_EQ(after.items[0]["result"].text, "pass") << after.items[0]["cause"].text;
    EXPECT_EQ(after.items[0]["serial"].integer(), 1001);
}

// SIGTERM during a gang: the boards stop cleanly at their next step, each with its row, and
// nothing is left for the next start to find interrupted.
TEST(StationGang, SigtermStopsTheRunningBoardsAndRecordsThem) {
    korrin_test::scratch_dir images;
    station_bench bench("", large_image(images));
    bench.start();
    for (const char* name : {"a", "b", "c"})
        bench.plug(name, {"--realtime"});
    ASSERT_TRUE(eventually([&] {
        return programming_under_way(bench, "a") && programming_under_way(bench, "b") &&
               programming_under_way(bench, "c");
    }));
    bench.process->signal(SIGTERM);
    const run_result stopped = bench.process->finish();
    EXPECT_EQ(stopped.exit_code, 0) << describe(stopped);

    bench.start({"--hold"});
    const json_value rows = bench.records();
    ASSERT_EQ(rows.items.size(), 3u) << describe(bench.process->finish());
    for (const json_value& row : rows.items) {
        SCOPED_TRACE(row["port"].text);
        EXPECT_EQ(row["result"].text, "cancelled") << row["cause"].text;
        EXPECT_FALSE(row["cause"].text.empty());
        EXPECT_FALSE(row["finished"].text.empty());
        EXPECT_EQ(integers(row["erased_sectors"]),
                  (std::vector<long long>{0, 1, 2, 3, 4, 5, 7}));
        EXPECT_FALSE(integers(row["written_sectors"]).empty());
    }
}

} // namespace
} // namespace korrin_station_test
