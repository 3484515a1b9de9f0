// A loaded library talking to a scripted target, with a selected device, the line-feed
// conventions a test asks for, a diagnostic log in a scratch directory and the waits recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KorrinARMCortex.h"
#include "frame/entry.h"
#include "frame/session.h"
#include "log_reader.h"
#include "platform/clock.h"
#include "scripted_transport.h"
#include "transport/link.h"

namespace korrin_test {

inline std::vector<uint32_t>& recorded_waits() {
    static std::vector<uint32_t> waits;
    return waits;
}

// Loads the library before the scripted target takes over the transport table.
struct loaded_library {
    loaded_library() { korrin::library_attach(); }
};

// The parser reset was made on t: ESC written and the receive side flushed.
inline bool parser_was_reset(const scripted_transport& t) {
    return t.written.find('\x1b') != std::string::npos && t.receive_flushes > 0;
}

class isp_test : public ::testing::Test {
protected:
    isp_test() {
        log_path = dir.path / "korrin.log";
        kr_select_debug_mode(1, log_path.c_str());
        korrin::library_session().link.read_timeout_ms = 4000;
        korrin::library_session().link.write_timeout_ms = 4000;
        use_device(2008); // LPC1768: CR lines, UUencoded data
        use_linefeeds(0, 0, 0);
        recorded_waits().clear();
        korrin::set_sleep_observer([](uint32_t ms) { recorded_waits().push_back(ms); });
    }
    ~isp_test() override { korrin::set_sleep_observer(nullptr); }

    static void use_device(int device_id, unsigned bank = 0) {
        ASSERT_EQ(kr_select_device(device_id, bank)->status, 1);
    }
    static void use_linefeeds(int automatic, int tx, int rx) {
        korrin::library_session().lines.auto_linefeed = automatic;
        korrin::library_session().lines.tx_linefeed = tx;
        korrin::library_session().lines.rx_linefeed = rx;
    }

    std::string log_text() const { return read_log(log_path); }
    bool logged(const std::string& text) const {
        return log_text().find(text) != std::string::npos;
    }

    loaded_library loaded;
    scratch_dir dir;
    std::filesystem::path log_path;
    scripted_transport target;
};

} // namespace korrin_test
