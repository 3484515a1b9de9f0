// korrin station against simulated boards over pseudo-terminals: boards found as they appear,
// programmed and recorded; failures with their causes; a station killed mid-job; the job file
// and the station refusing bad input; the API's tokens.
#include <sys/wait.h>

#include <csignal>
#include <set>

#include "station_fixture.h"

namespace korrin_station_test {
namespace {

TEST(Station, BoardsThatAppearAreProgrammedVerifiedAndRecorded) {
    station_bench bench;
    bench.start();
    EXPECT_TRUE(bench.records().items.empty());
    // Plugged in while the station runs, one after the other.
    korrin_test::sim_process& first = bench.plug("a", {"--serial-number", "1 2 3 4"});
    ASSERT_EQ(bench.wait_for_records(1).items.size(), 1u);
    korrin_test::sim_process& second = bench.plug("b", {"--serial-number", "5 6 7 8"});
    const json_value rows = bench.wait_for_records(2);
    ASSERT_EQ(rows.items.size(), 2u) << describe(bench.process->finish());
    // Newest first.
    EXPECT_EQ(rows.items[0]["chip_serial"].text, "5 6 7 8");
    std::set<long long> serials;
    for (const auto& [board, chip] : {std::pair{&first, "1 2 3 4"}, {&second, "5 6 7 8"}}) {
        SCOPED_TRACE(chip);
        const json_value* row = row_of_chip(rows, chip);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ((*row)["result"].text, "pass") << (*row)["cause"].text;
        EXPECT_EQ((*row)["part"].text, "LPC1768");
        EXPECT_EQ((*row)["part_id"].text, "0x26013F37");
        EXPECT_EQ((*row)["job"].text, "sensor-board rev C");
        EXPECT_EQ((*row)["image_sha256"].text.size(), 64u);
        EXPECT_FALSE((*row)["station"].text.empty());
        serials.insert((*row)["serial"].integer());
        expect_programmed(*board, static_cast<uint64_t>((*row)["serial"].integer()));
    }
    EXPECT_EQ(serials, (std::set<long long>{1000, 1001}));
    EXPECT_EQ(bench.tile("a")["state"].text, "pass");
    const json_value status = bench.get("/api/status");
    EXPECT_EQ(status["counters"]["passed"].integer(), 2);
    EXPECT_EQ(status["counters"]["failed"].integer(), 0);

    // A board left in place is not programmed again; a new board on the port is.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(bench.records().items.size(), 2u);
    bench.boards.erase(bench.boards.begin()); // board "a" removed
    ASSERT_TRUE(eventually([&] { return bench.tile("a")["state"].text == "empty"; }, 10s));
    bench.plug("a", {"--serial-number", "9 9 9 9"});
    const json_value after = bench.wait_for_records(3);
    ASSERT_EQ(after.items.size(), 3u);
    EXPECT_EQ(after.items[0]["chip_serial"].text, "9 9 9 9");
    EXPECT_EQ(after.items[0]["serial"].integer(), 1002);

    // The CSV export has a header and a line for each row, newest first.
    const http_reply csv = http(bench.port, "GET", "/api/records.csv");
    EXPECT_EQ(csv.status, 200);
    const std::vector<std::string> lines = lines_of(csv.body);
    ASSERT_EQ(lines.size(), 4u) << csv.body;
    EXPECT_EQ(lines[0].rfind("id,started,finished,station,port,adapter_serial,part,", 0), 0u);
    EXPECT_EQ(lines[1].rfind("3,", 0), 0u);
    // ?since gives only the rows after it.
    EXPECT_EQ(bench.get("/api/records?since=2").items.size(), 1u);
}

// A board that never answers and one whose line dies part-way through every attempt fail with
// their causes, on their tiles and in their rows; neither got its number written, so both give
// it back.
TEST(Station, SilentAndNoisyBoardsFailWithTheirCauses) {
    station_bench bench("retries = 1\n");
    bench.start();
    bench.plug("silent", {"--silent"});
    std::vector<std::string> noise;
    for (int opening = 0; opening < 12; ++opening)
        noise.insert(noise.end(), {"--drop-after", "1500"}); // the line dies at every opening
    bench.plug("noisy", noise);
    const json_value rows = bench.wait_for_records(2, 90s);
    ASSERT_EQ(rows.items.size(), 2u) << describe(bench.process->finish());
    for (const json_value& row : rows.items) {
        SCOPED_TRACE(row["port"].text);
        EXPECT_EQ(row["result"].text, "fail");
        EXPECT_FALSE(row["cause"].text.empty());
        const bool silent = row["port"].text.find("silent") != std::string::npos;
        const json_value tile = bench.tile(silent ? "silent" : "noisy");
        EXPECT_EQ(tile["state"].text, "fail");
        EXPECT_FALSE(tile["cause"].text.empty());
        EXPECT_FALSE(tile["remedy"].text.empty());
        EXPECT_NE(row["cause"].text.find(silent ? "Nothing came back from the target"
                                                : "Unable to communicate. (transmit/receive)"),
                  std::string::npos)
            << row["cause"].text;
        EXPECT_EQ(row["serial"].type, json_value::kind::null);
        EXPECT_TRUE(row["written_sectors"].items.empty());
        if (!silent) {
            // The row says what the flash was left holding, and how often it was tried.
            EXPECT_EQ(row["part"].text, "LPC1768");
            EXPECT_EQ(integers(row["erased_sectors"]), (std::vector<long long>{0, 7}));
            EXPECT_EQ(row["retries"].integer(), 1);
        }
    }
    const json_value status = bench.get("/api/status");
    EXPECT_EQ(status["counters"]["failed"].integer(), 2);
    // The numbers given back go to the next good boards, lowest first: none is lost.
    korrin_test::sim_process& good = bench.plug("good");
    const json_value after = bench.wait_for_records(3);
    ASSERT_EQ(after.items.size(), 3u);
    EXPECT_EQ(after.items[0]["result"].text, "pass");
    EXPECT_EQ(after.items[0]["serial"].integer(), 1000);
    expect_programmed(good, 1000);
}

// A station killed outright during a board leaves no half row; started again it records the
// board's number as interrupted and never gives it to another board.
TEST(Station, KilledMidJobAndStartedAgain) {
    korrin_test::scratch_dir images;
    korrin_test::memory_bytes memory;
    for (uint32_t a = 0; a < 24 * 1024; ++a)
        memory[a] = static_cast<uint8_t>(a * 7 + 3);
    const std::string image = (images.path / "large.hex").string();
    std::ofstream(image) << korrin_test::intel_hex(memory);
    station_bench bench("", image);
    bench.start();
    bench.plug("a", {"--realtime"});
    ASSERT_TRUE(eventually(
        [&] {
            const json_value t = bench.tile("a");
            return t.type == json_value::kind::object && t["step"].text == "program" &&
                   t["done"].integer() > 0;
        },
        30s));
    bench.process->signal(SIGKILL);
    bench.process->finish();
    // The rows a killed station left: none, half or whole.
    bench.start();
    const json_value rows = bench.wait_for_records(2, 90s);
    ASSERT_EQ(rows.items.size(), 2u) << describe(bench.process->finish());
    const json_value& interrupted = rows.items[1];
    const json_value& again = rows.items[0];
    EXPECT_EQ(interrupted["result"].text, "interrupted");
    EXPECT_EQ(interrupted["serial"].integer(), 1000);
    EXPECT_NE(interrupted["cause"].text.find("serial number 1000"), std::string::npos);
    EXPECT_EQ(again["result"].text, "pass") << again["cause"].text;
    EXPECT_EQ(again["serial"].integer(), 1001);
    for (const json_value& row : rows.items)
        EXPECT_FALSE(row["finished"].text.empty());
}

// A pogo-pin fixture: its adapter stays plugged in, so the port's node is there all along and a
// board is there only while a chip answers on it. Boards come and go by the link being pointed
// at a new simulator before the old one ends, so that the node never goes away.
TEST(Station, FixtureCountsABoardOnlyWhileAChipAnswers) {
    station_bench bench("fixture = true\n", blinky_hex, "fixture");
    bench.start();
    const auto swap_in = [&](std::vector<std::string> board) -> korrin_test::sim_process& {
        korrin_test::sim_process& next = bench.plug("fixture", std::move(board));
        if (bench.boards.size() > 1)
            bench.boards.erase(bench.boards.begin());
        return next;
    };
    // Empty: the adapter is there, no chip answers.
    swap_in({"--silent"});
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(bench.records().items.empty());
    EXPECT_EQ(bench.tile("fixture")["state"].text, "empty");
    EXPECT_TRUE(bench.tile("fixture")["fixture"].boolean);

    korrin_test::sim_process& first = swap_in({"--serial-number", "1 2 3 4"});
    json_value rows = bench.wait_for_records(1);
    ASSERT_EQ(rows.items.size(), 1u) << describe(bench.process->finish());
    EXPECT_EQ(rows.items[0]["result"].text, "pass") << rows.items[0]["cause"].text;
    expect_programmed(first, 1000);
    // Left in place over several probes: not programmed again.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(bench.records().items.size(), 1u);
    EXPECT_EQ(bench.tile("fixture")["state"].text, "pass");

    // Lifted out: the next chip that answers is a new board.
    swap_in({"--silent"});
    ASSERT_TRUE(eventually([&] { return bench.tile("fixture")["state"].text == "empty"; }, 10s));
    EXPECT_EQ(bench.records().items.size(), 1u);
    korrin_test::sim_process& second = swap_in({"--serial-number", "5 6 7 8"});
    rows = bench.wait_for_records(2);
    ASSERT_EQ(rows.items.size(), 2u);
    EXPECT_EQ(rows.items[0]["chip_serial"].text, "5 6 7 8");
    EXPECT_EQ(rows.items[0]["result"].text, "pass") << rows.items[0]["cause"].text;
    expect_programmed(second, 1001);
}

// Bad jobs and settings are refused before anything starts, with the file, line and key.
TEST(Station, BadInputIsRefusedAtTheStart) {
    korrin_test::scratch_dir dir;
    const std::string ok_head = "name = \"n\"\nimage = \"" + blinky_hex +
                                "\"\ndevice = \"LPC1768\"\nports = [\"" + dir.path.string() +
                                "/*\"]\n";
    struct refusal {
        const char* what;
        std::string job;
        std::vector<std::string> extra;
        std::string message;
    };
    const std::vector<refusal> cases = {
        {"unknown key", ok_head + "colour = \"red\"\n", {}, ":5: colour: unknown key"},
        {"bad value", ok_head + "verify = \"sometimes\"\n", {},
         ":5: verify: \"sometimes\" is none of auto, crc, readback, none"},
        {"wrong type", ok_head + "hwconfig = \"one\"\n", {}, ":5: hwconfig: expected a whole"},
        {"fixture not a flag", ok_head + "fixture = \"yes\"\n", {},
         ":5: fixture: expected true or false"},
        {"fixture without a fixed port", ok_head + "fixture = true\n", {},
         ":5: fixture: a fixture needs a fixed port in ports"},
        {"missing image",
         "name = \"n\"\nimage = \"no-such.hex\"\ndevice = \"LPC1768\"\nports = [\"/dev/x\"]\n",
         {}, ":2: image: cannot read"},
        {"unknown part", ok_head + "[serial]\nstart = 1\naddress = 0x7F00\n", {}, ""},
        {"pattern that can match nothing",
         "name = \"n\"\nimage = \"" + blinky_hex +
             "\"\ndevice = \"LPC1768\"\nports = [\"/no/such/folder/tty*\"]\n",
         {}, "the port pattern \"/no/such/folder/tty*\" matches nothing"},
        {"unreachable database", ok_head, {"--db", "postgresql://korrin@127.0.0.1:1/none"},
         "cannot open the record"},
        {"loopback only without a token", ok_head, {"--listen", "0.0.0.0:0"},
         "--listen 0.0.0.0:0 reaches beyond this machine: give --token FILE"},
    };
    run_options within_20s;
    within_20s.timeout = 20s;
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::string job = c.job;
        if (std::string(c.what) == "unknown part")
            job.replace(job.find("LPC1768"), 7, "LPC9999");
        const std::string path = (dir.path / "job.toml").string();
        std::ofstream(path) << job;
        std::vector<std::string> arguments = {"station", path};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        if (c.extra.empty() || c.extra[0] != "--db")
            arguments.insert(arguments.end(), {"--db", (dir.path / "r.db").string()});
        const run_result r = run_korrin(arguments, within_20s);
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        const std::string expected =
            c.message.empty() ? "device: \"LPC9999\" is not a catalogued part" : c.message;
        EXPECT_NE(error_line(r).find(expected), std::string::npos) << describe(r);
        // The same job once from the command line is refused the same way.
        if (c.extra.empty() && c.message.find("pattern") == std::string::npos) {
            const run_result once =
                run_korrin({"program", "--job", path, "-p", "/dev/null"}, within_20s);
            EXPECT_EQ(once.exit_code, 2) << describe(once);
            EXPECT_NE(error_line(once).find(expected), std::string::npos) << describe(once);
        }
    }
}

// A station whose job has no number left to issue refuses to start, rather than failing each
// board that comes.
TEST(Station, UsedUpSerialRangeIsRefusedAtTheStart) {
    station_bench bench;
    std::ofstream(bench.job, std::ios::app) << "end = 1000\n"; // a range of one number
    bench.start();
    bench.plug("a");
    ASSERT_EQ(bench.wait_for_records(1).items.size(), 1u) << describe(bench.process->finish());
    bench.process->signal(SIGTERM);
    EXPECT_EQ(bench.process->finish().exit_code, 0);
    run_options within_20s;
    within_20s.timeout = 20s;
    const run_result again = run_korrin(
        {"station", bench.job, "--db", bench.db, "--listen", "127.0.0.1:0"}, within_20s);
    EXPECT_EQ(again.exit_code, 2) << describe(again);
    EXPECT_EQ(error_line(again), "korrin: " + bench.job +
                                     ": the serial numbers 1000 to 1000 are all issued in the "
                                     "record \"" + bench.db + "\": give the job a new range")
        << describe(again);
}

// The job once on one board from the command line: the image and the serial number given.
TEST(Station, ProgramWithAJobFile) {
    station_bench bench;
    korrin_test::sim_process& board = bench.plug("a");
    const std::string port = (bench.links / "a").string();
    const run_result refused = run_korrin({"program", "--job", bench.job, "-p", port});
    EXPECT_EQ(refused.exit_code, 2) << describe(refused);
    EXPECT_NE(error_line(refused).find("--unit-serial N"), std::string::npos);
    const run_result r =
        run_korrin({"program", "--job", bench.job, "-p", port, "--unit-serial", "4660"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    expect_programmed(board, 4660);
    const run_result outside =
        run_korrin({"program", "--job", bench.job, "-p", port, "--unit-serial", "999"});
    EXPECT_EQ(outside.exit_code, 2);
    EXPECT_NE(error_line(outside).find("outside the job's range 1000 to 4294967295"),
              std::string::npos)
        << describe(outside);
}

// Beyond loopback every request carries a token; without one or with a wrong one it is
// refused and changes nothing.
TEST(Station, RequestsWithoutTheRightTokenAreRefused) {
    station_bench bench;
    const std::string tokens = (bench.dir.path / "tokens").string();
    std::ofstream(tokens) << "operator 0123456789abcdef-operator\nadmin 0123456789abcdef-admin\n";
    bench.port = free_port();
    run_options options;
    options.timeout = 60s;
    bench.process = std::make_unique<korrin_process>(
        std::vector<std::string>{"station", bench.job, "--db", bench.db, "--listen",
                                 "127.0.0.1:" + std::to_string(bench.port), "--token", tokens},
        options);
    const std::string good = "Authorization: Bearer 0123456789abcdef-operator";
    ASSERT_TRUE(eventually(
        [&] { return http(bench.port, "GET", "/api/ports", {good}).status == 200; }, 15s));
    const std::string json = "Content-Type: application/json";
    for (const char* path : {"/api/ports", "/api/records", "/api/records.csv",
                                    "/api/status", "/api/events"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(http(bench.port, "GET", path).status, 401);
        EXPECT_EQ(http(bench.port, "GET", path, {"Authorization: Bearer wrong"}).status, 401);
    }
    EXPECT_EQ(http(bench.port, "POST", "/api/stop", {json}).status, 401);
    EXPECT_EQ(http(bench.port, "POST", "/api/stop", {json, "Authorization: Bearer 0123"}).status,
              401);
    const http_reply after = http(bench.port, "GET", "/api/ports", {good});
    ASSERT_EQ(after.status, 200);
    EXPECT_TRUE(parse_json(after.body)["running"].boolean);
    // The page itself loads without a token (it asks for one); a form from another site
    // cannot stop the station.
    EXPECT_EQ(http(bench.port, "GET", "/").status, 200);
    EXPECT_EQ(http(bench.port, "GET", "/../job.toml").status / 100, 4);
    EXPECT_EQ(http(bench.port, "POST", "/api/stop",
                   {good, "Content-Type: application/x-www-form-urlencoded"})
                  .status,
              415);
    const http_reply stopped = http(bench.port, "POST", "/api/stop", {good, json});
    EXPECT_EQ(stopped.status, 200);
    EXPECT_FALSE(parse_json(stopped.body)["running"].boolean);
}

} // namespace
} // namespace korrin_station_test
