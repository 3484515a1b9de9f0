// The record in PostgreSQL: two stations writing to one database on a server the test starts,
// each programming its own boards at the same time, draw their serial numbers from one range.
#include <csignal>
#include <map>
#include <set>

#include "postgres_cluster.h"
#include "station_fixture.h"

namespace korrin_station_test {
namespace {

TEST(StationPostgres, TwoStationsOnOneDatabaseNeverShareASerialNumber) {
    postgres_cluster server;
    constexpr int boards_each = 8;
    station_bench first;
    station_bench second;
    first.db = second.db = server.address();
    first.start({"--name", "line-1", "--hold"});
    second.start({"--name", "line-2", "--hold"});
    for (int i = 0; i < boards_each; ++i) {
        for (auto [bench, line] : {std::pair{&first, 1}, {&second, 2}}) {
            const std::string chip = std::to_string(line) + " 0 0 " + std::to_string(i);
            bench->plug("board-" + std::to_string(i), {"--serial-number", chip});
        }
    }
    // Both stations start all their boards at the same moment and take numbers side by side.
    for (station_bench* bench : {&first, &second}) {
        ASSERT_TRUE(eventually([&] {
            int waiting = 0;
            const json_value ports = bench->get("/api/ports");
            for (const json_value& t : ports["ports"].items)
                waiting += t["state"].text == "waiting";
            return waiting == boards_each;
        }));
    }
    const std::string json = "Content-Type: application/json";
    std::thread other([&] { http(second.port, "POST", "/api/start", {json}); });
    http(first.port, "POST", "/api/start", {json});
    other.join();
    // Each station shows the whole record, its rows and the other's.
    const json_value rows = first.wait_for_records(2 * boards_each, 90s);
    ASSERT_EQ(rows.items.size(), 2u * boards_each)
        << describe(first.process->finish()) << describe(second.process->finish());
    EXPECT_EQ(second.records().items.size(), 2u * boards_each);

    std::set<long long> serials;
    std::map<std::string, int> per_station;
    for (const json_value& row : rows.items) {
        SCOPED_TRACE(row["station"].text + " " + row["port"].text);
        EXPECT_EQ(row["result"].text, "pass") << row["cause"].text;
        for (const char* column : {"started", "finished", "part", "part_id", "chip_serial",
                                   "image_sha256", "job", "korrin_version"})
            EXPECT_FALSE(row[column].text.empty()) << column;
        EXPECT_GT(row["seconds"].number, 0.0);
        ++per_station[row["station"].text];
        serials.insert(row["serial"].integer());
        // The board holds the number its row names.
        const bool on_first = row["station"].text == "line-1";
        station_bench& bench = on_first ? first : second;
        const std::string chip = row["chip_serial"].text;
        const size_t board = static_cast<size_t>(std::stoi(chip.substr(chip.rfind(' ') + 1)));
        ASSERT_LT(board, bench.boards.size());
        expect_programmed(*bench.boards[board], static_cast<uint64_t>(row["serial"].integer()));
    }
    EXPECT_EQ(per_station, (std::map<std::string, int>{{"line-1", 8}, {"line-2", 8}}));
    EXPECT_EQ(serials.size(), 2u * boards_each);
    EXPECT_EQ(*serials.begin(), 1000);
    EXPECT_EQ(*serials.rbegin(), 1000 + 2 * boards_each - 1);
    // Every number taken is settled in the database itself.
    EXPECT_EQ(server.sql("factory", "SELECT state, count(*) FROM serial_numbers GROUP BY state"),
              "used|16\n");
    for (station_bench* bench : {&first, &second}) {
        bench->process->signal(SIGTERM);
        EXPECT_EQ(bench->process->finish().exit_code, 0);
    }
}

} // namespace
} // namespace korrin_station_test
