// The --json objects: the layout version every one carries, and the board a command that
// changes or checks flash worked on, for one board and for every board of a production line.
#include <set>

#include "cli_fixture.h"

namespace korrin_cli_test {
namespace {

// What `info` tells of the board, which program and verify report alike.
struct board_identity {
    std::string device;
    long long part_id;
    std::string serial;
};

board_identity identity_of(const sim_target& target) {
    const json_value info = json_of(target.korrin({"info", "--json"}));
    return {info["device"].text, info["part_id"].integer(), info["serial"].text};
}

void expect_board(const json_value& v, const std::string& port, const board_identity& board) {
    EXPECT_EQ(v["port"].text, port);
    EXPECT_EQ(v["device"].text, board.device);
    EXPECT_TRUE(v["detected"].boolean);
    EXPECT_EQ(v["part_id"].integer(), board.part_id);
    EXPECT_EQ(v["serial"].text, board.serial);
}

// The field names of an object and of the objects inside it.
void collect_keys(const json_value& v, std::set<std::string>& keys) {
    for (const auto& [key, value] : v.fields) {
        keys.insert(key);
        collect_keys(value, keys);
    }
    for (const json_value& item : v.items)
        collect_keys(item, keys);
}

TEST(Json, EveryObjectCarriesTheSchemaVersionAndOnlyFieldsTheManualLists) {
    korrin_test::scratch_dir dir;
    const std::string log = (dir.path / "k.log").string();
    const std::string back = (dir.path / "back.hex").string();
    sim_target target("LPC845M301JBD48");
    const std::vector<run_result> runs = {
        run_korrin({"devices", "LPC845", "--json"}),
        run_korrin({"--json", "info", "-p", "/dev/korrin-no-such-port"}),
        run_korrin({"erase", "--all", "--sectors", "1", "--json"}),
        target.korrin({"info", "--json", "--log", log}),
        run_korrin({"log", log, "--json"}),
        target.korrin({"program", blinky_hex, "--verify", "--json"}),
        target.korrin({"verify", blinky_hex, "--json"}),
        target.korrin({"read", "0", "+64", "-o", back, "--json"}),
        target.korrin({"blank-check", "0-1", "--json"}),
        target.korrin({"crc", "0", "--json"}),
        target.korrin({"crp", "--json"}),
        target.korrin({"faim", "read", "--json"}),
        target.korrin({"erase", "--pages", "2", "--json"}),
        run_korrin({"image-info", blinky_hex, "--device", "LPC1768", "--json"}),
        run_korrin({"program", blinky_hex, "--json", "-p", target.sim.pty(), "-p",
                    "/dev/korrin-no-such-port"}),
    };
    const std::string manual = file_text(KORRIN_MAN_PAGE);
    const std::string listed = manual.substr(manual.find(".SH JSON OUTPUT"));
    std::set<std::string> keys;
    for (const run_result& r : runs) {
        const json_value v = json_of(r);
        EXPECT_EQ(v["schema"].integer(), 1) << describe(r);
        collect_keys(v, keys);
    }
    for (const std::string& key : keys)
        EXPECT_NE(listed.find("\\fB" + key + "\\fR"), std::string::npos) << key;
}

TEST(Json, ProgramAndVerifyNameTheBoard) {
    sim_target target("LPC1768");
    const board_identity board = identity_of(target);
    ASSERT_FALSE(board.serial.empty());
    for (const char* command : {"program", "verify"}) {
        SCOPED_TRACE(command);
        const run_result r = target.korrin({command, blinky_hex, "--json"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const json_value v = json_of(r);
        EXPECT_EQ(v["command"].text, command);
        expect_board(v, target.sim.pty(), board);
    }
}

TEST(Json, EveryBoardOfAProductionLineHasItsPartAndSerialNumber) {
    sim_target a("LPC1768");
    sim_target b("LPC845M301JBD48");
    const board_identity board_a = identity_of(a);
    const board_identity board_b = identity_of(b);
    ASSERT_NE(board_a.serial, board_b.serial);
    const std::string missing = "/dev/korrin-no-such-port";
    const run_result r = run_korrin(
        {"program", blinky_hex, "--json", "-p", a.sim.pty(), "-p", missing, "-p", b.sim.pty()});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    const json_value v = json_of(r);
    EXPECT_EQ(v["schema"].integer(), 1);
    ASSERT_EQ(v["boards"].items.size(), 3u);
    expect_board(v["boards"].items[0], a.sim.pty(), board_a);
    expect_board(v["boards"].items[2], b.sim.pty(), board_b);
    const json_value& failed = v["boards"].items[1];
    EXPECT_EQ(failed["port"].text, missing);
    EXPECT_FALSE(failed["ok"].boolean);
    EXPECT_FALSE(failed.has("device"));
    EXPECT_FALSE(failed.has("serial"));
}

} // namespace
} // namespace korrin_cli_test
