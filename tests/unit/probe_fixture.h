// A probe transport (instance A unless a test selects B) opened on the fake driver, with the
// diagnostic log on and read back as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/log_reader.h"
#include "KorrinARMCortex.h"
#include "fake_probe_driver.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "transport/probe_transport_internal.h"
#include "transport/transport.h"

namespace korrin_test {

class ProbeLink : public ::testing::Test {
protected:
    void SetUp() override {
        korrin::library_attach();
        fake_probe = fake_probe_state{};
        korrin::set_probe_library_loader(
            korrin::probe_state_of(korrin::library_session().link).driver, &fake_loader);
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
    }
    void TearDown() override {
        korrin::release_transport(korrin::library_session().link);
        korrin::set_probe_library_loader(
            korrin::probe_state_of(korrin::library_session().link).driver, nullptr);
        korrin::library_attach();
    }

    // Selects the instance, opens it and forgets what opening sent and logged.
    void open_probe(int type = 7) {
        ASSERT_EQ(korrin::select_transport(korrin::library_session().link, type), 1)
            << korrin::library_session().link.last_error_text();
        ASSERT_EQ(korrin::library_session().link.prepare_open(), 1);
        ASSERT_EQ(korrin::library_session().link.open("ignored", ""), 1);
        fake_probe.sent.clear();
        fake_probe.send_timeouts.clear();
        forget_log();
    }

    std::string log_text() const { return read_log(log_path); }
    void forget_log() const { std::filesystem::remove(log_path); }

    // The payload of a sent report, checked for its framing: type, length and zero padding.
    static std::string sent_payload(const std::vector<uint8_t>& report, uint8_t type) {
        EXPECT_EQ(report.size(), 64u);
        if (report.size() != 64)
            return {};
        EXPECT_EQ(report[0], type);
        const size_t length = report[1];
        for (size_t i = 2 + length; i < 64; ++i)
            EXPECT_EQ(report[i], 0) << "byte " << i;
        return std::string(report.begin() + 2, report.begin() + 2 + std::min<size_t>(length, 62));
    }

    scratch_dir dir;
    std::filesystem::path log_path;
};

} // namespace korrin_test
