// KorrinReport.h against korrin-sim: what each answer to the handshake leaves in the connect
// report, and what each kind of failure leaves in the failure report, so that a host can decide
// on numbers where the message only says it in words.
#include <functional>
#include <string_view>

#include "KorrinReport.h"
#include "KorrinSpeed.h"
#include "program_e2e.h"

namespace korrin_e2e {
namespace {

std::string bytes_of(const kr_connect_report& report) {
    const size_t kept = std::min<size_t>(report.bytes_seen, sizeof report.bytes);
    return std::string(reinterpret_cast<const char*>(report.bytes), kept);
}

std::vector<int> bits(const uint8_t (&field)[16]) {
    std::vector<int> set;
    for (int n = 0; n < 128; ++n) {
        if (field[n / 8] & 1u << (n % 8))
            set.push_back(n);
    }
    return set;
}

class Report : public program_session {};

TEST_F(Report, TheConnectReportSaysWhatAnsweredTheHandshake) {
    struct connect_case {
        const char* name;
        std::vector<std::string> sim;
        bool connect_before; // a high-speed connection first, closed without a reset
        int highspeed;
        int result;
        int handshake;
        int baud_rate;
        int refused_baud_rate;
        const char* bytes_start; // the first bytes the target sent; null: none came
        int failure_kind;        // of the failure report, when the connection failed
    };
    const connect_case cases[] = {
        {"fresh",
         {},
         false,
         0,
         KR_CONNECT_CONNECTED,
         KR_HANDSHAKE_SYNCHRONISED,
         115200,
         0,
         "Synchronized",
         0},
        {"synced",
         {"--synced"},
         false,
         0,
         KR_CONNECT_CONNECTED,
         KR_HANDSHAKE_IN_COMMAND_MODE,
         115200,
         0,
         "?",
         0},
        {"external loader",
         {"--external-bl"},
         false,
         0,
         KR_CONNECT_CONNECTED,
         KR_HANDSHAKE_EXTERNAL_LOADER,
         115200,
         0,
         "VS",
         0},
        {"left at the high rate",
         {},
         true,
         1,
         KR_CONNECT_CONNECTED,
         KR_HANDSHAKE_AT_OTHER_RATE,
         230400,
         0,
         "",
         0},
        {"silent",
         {"--silent"},
         false,
         0,
         KR_CONNECT_NO_ANSWER,
         KR_HANDSHAKE_NONE,
         0,
         0,
         nullptr,
         KR_FAILURE_LINE},
        {"high rate refused",
         {"--refuse-baud", "230400"},
         false,
         1,
         KR_CONNECT_RATE_FAILED,
         KR_HANDSHAKE_NONE,
         0,
         230400,
         "Synchronized",
         KR_FAILURE_REFUSED},
    };
    for (const connect_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--part", "LPC1768"};
        arguments.insert(arguments.end(), c.sim.begin(), c.sim.end());
        sim_process sim(arguments);
        // Where nothing or noise answers "?", a few short tries are enough.
        const bool quick = c.result == KR_CONNECT_NO_ANSWER || c.connect_before;
        kr_set_autobaud_configuration(quick ? 100 : 400, 150, quick ? 3 : 20);
        connect_options options;
        options.highspeed = c.highspeed;
        options.baud_rate_limit = 230400;
        if (c.connect_before) {
            ASSERT_EQ(connect(sim, options)->status, 1);
            ASSERT_EQ(kr_disconnect()->status, 1);
        }
        const kr_status_record* record = connect(sim, options);
        const kr_connect_report report = *kr_report_connect();
        EXPECT_EQ(report.result, c.result) << record->message;
        EXPECT_EQ(report.status, record->status);
        EXPECT_EQ(report.handshake, c.handshake);
        EXPECT_EQ(report.baud_rate, c.baud_rate);
        EXPECT_EQ(report.refused_baud_rate, c.refused_baud_rate);
        if (c.bytes_start == nullptr) {
            EXPECT_EQ(report.bytes_seen, 0u);
        } else {
            EXPECT_GT(report.bytes_seen, 0u);
            EXPECT_EQ(bytes_of(report).rfind(c.bytes_start, 0), 0u) << bytes_of(report);
        }
        if (c.result != KR_CONNECT_CONNECTED) {
            EXPECT_EQ(kr_report_failure()->status, record->status);
            EXPECT_EQ(kr_report_failure()->kind, c.failure_kind);
        }
        if (c.failure_kind == KR_FAILURE_REFUSED) {
            EXPECT_EQ(kr_report_failure()->return_code, 17); // INVALID_BAUD_RATE
        }
        kr_disconnect();
    }
    kr_set_autobaud_configuration(400, 150, 20);
}

TEST_F(Report, APortThatDoesNotOpenIsNoLineFault) {
    kr_connect_params params{};
    std::snprintf(params.port, sizeof params.port, "/dev/korrin-no-such-port");
    params.baud_rate = 115200;
    params.device_id = 2008;
    EXPECT_EQ(kr_connect(&params, sizeof params)->status, KR_ERROR_COMMUNICATION);
    EXPECT_EQ(kr_report_connect()->result, KR_CONNECT_OPEN_FAILED);
    EXPECT_EQ(kr_report_failure()->kind, KR_FAILURE_PORT);
}

// What each kind of failure leaves: its kind, the bootloader's code, the address.
TEST_F(Report, EachFailureIsReportedByItsKind) {
    memory_bytes image;
    put_bytes(image, 0x2000, random_bytes(0x1000, 7));
    const std::string image_file = hex(image);
    memory_bytes elsewhere;
    put_bytes(elsewhere, 0x60000000, {1, 2, 3, 4});
    const std::string outside_file = hex(elsewhere, "outside.hex");

    start(lpc1768, {"--refuse-baud", "230400"});
    ASSERT_EQ(program(image_file)->status, 1);

    struct failure_case {
        const char* name;
        std::function<const kr_status_record*()> call;
        int status;
        int kind;
        int return_code;
    };
    memory_bytes changed = image;
    changed[0x2345] ^= 0x5A;
    const std::string changed_file = hex(changed, "changed.hex");
    const failure_case cases[] = {
        {"difference", [&] { return kr_verify(changed_file.c_str(), 0, nullptr, 0); },
         KR_ERROR_VERIFYING, KR_FAILURE_DIFFERENCE, -1},
        {"refused rate", [] { return kr_speed_set_baud(230400); }, KR_ERROR_FAILED,
         KR_FAILURE_REFUSED, 17},
        {"missing file", [&] { return kr_verify((dir.path / "none.hex").c_str(), 0, nullptr, 0); },
         KR_ERROR_OPENING_HEX, KR_FAILURE_BAD_INPUT, -1},
        {"nothing to program", [&] { return program(outside_file); }, KR_ERROR_FAILED,
         KR_FAILURE_NOTHING_TO_DO, -1},
        {"nothing to erase",
         [&] {
             int blocks[128] = {};
             return kr_erase(0, blocks, 0, nullptr, 0, nullptr);
         },
         KR_ERROR_INVALID_VALUE, KR_FAILURE_NOTHING_TO_DO, -1},
        {"out of range", [] { return kr_read_data_to_buffer(8, 4, nullptr, nullptr, 0); },
         KR_ERROR_INVALID_VALUE, KR_FAILURE_BAD_INPUT, -1},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        const kr_status_record* record = c.call();
        ASSERT_EQ(record->status, c.status) << record->message;
        const kr_failure_report& report = *kr_report_failure();
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.kind, c.kind);
        EXPECT_EQ(report.return_code, c.return_code);
        EXPECT_EQ(report.has_address, c.kind == KR_FAILURE_DIFFERENCE ? 1 : 0);
        if (c.kind == KR_FAILURE_DIFFERENCE) {
            EXPECT_EQ(report.address, 0x2345u);
        }
        EXPECT_TRUE(bits(report.sectors_erased).empty());
        EXPECT_TRUE(bits(report.sectors_written).empty());
        // A success afterwards leaves the report of the failure as it was.
        ASSERT_EQ(kr_read_signature()->status, 1);
        EXPECT_EQ(kr_report_failure()->kind, c.kind);
    }
}

TEST_F(Report, ReadsRefusedForProtectionAreSecurity) {
    sim_process sim({"--part", "LPC1768", "--crp", "2"});
    ASSERT_EQ(connect(sim, {})->status, 1);
    uint8_t buffer[16];
    const kr_status_record* record = kr_read_data_to_buffer(0, 15, buffer, nullptr, 0);
    ASSERT_EQ(record->status, KR_ERROR_FAILED);
    EXPECT_EQ(kr_report_failure()->kind, KR_FAILURE_SECURITY);
    EXPECT_EQ(kr_report_failure()->return_code, 19); // CODE_READ_PROTECTION_ENABLED
}

// Calls stopped part-way say which sectors they erased and which they wrote: a host knows what
// the flash holds now without reading it back.
TEST_F(Report, CallsStoppedPartWayNameTheSectorsTheyErasedAndWrote) {
    memory_bytes image;
    put_bytes(image, 0x1000, random_bytes(2 * 4096, 11)); // sectors 1 and 2 of 4 KB
    put_bytes(image, 0x10000, random_bytes(256, 12));     // sector 16, the first of 32 KB
    start(lpc1768);

    int blocks[128] = {};
    for (int sector : {1, 2, 16})
        blocks[sector] = 1;
    progress.cancel_on_call = 2; // before the third sector
    const kr_status_record* record =
        kr_erase(0, blocks, 0, record_progress, reinterpret_cast<intptr_t>(&progress), nullptr);
    ASSERT_EQ(record->status, KR_ERROR_CANCELLED) << record->message;
    EXPECT_EQ(kr_report_failure()->kind, KR_FAILURE_CANCELLED);
    EXPECT_EQ(bits(kr_report_failure()->sectors_erased), (std::vector<int>{1, 2}));
    EXPECT_TRUE(bits(kr_report_failure()->sectors_written).empty());

    // The flash is written from the top down: sector 16 first, then the blocks of sector 2.
    progress = {};
    progress.cancel_on_call = 1;
    record = program(hex(image));
    ASSERT_EQ(record->status, KR_ERROR_CANCELLED) << record->message;
    EXPECT_TRUE(bits(kr_report_failure()->sectors_erased).empty());
    EXPECT_EQ(bits(kr_report_failure()->sectors_written), (std::vector<int>{2, 16}));

    // The flash agrees: sector 1 was erased and not written again, sector 2 was.
    ASSERT_TRUE(sim->dump());
    const std::string flash = sim->dump_file(lpc1768.dump_name);
    EXPECT_EQ(static_cast<uint8_t>(flash.at(0x1000)), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(flash.at(0x2FFF)), image.at(0x2FFF));
}

} // namespace
} // namespace korrin_e2e
