// The library as a host that knows only its file sees it: loaded with dlopen, every function
// found by its underscore name, the status record read at its fixed byte offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "../support/log_reader.h"

namespace {

using korrin_test::read_log;
using korrin_test::scratch_dir;

using status_call = const uint8_t* (*)();
using debug_mode_call = const uint8_t* (*)(int, const char*);
using timeouts_call = void (*)(int, int);
using default_timeouts_call = void (*)();

int32_t status_of(const uint8_t* record) {
    int32_t value;
    std::memcpy(&value, record, 4);
    return value;
}
std::string message_of(const uint8_t* record) {
    return std::string(reinterpret_cast<const char*>(record + 132),
                       strnlen(reinterpret_cast<const char*>(record + 132), 400));
}
bool result_data_is_zero(const uint8_t* record) {
    for (int i = 4; i < 132; ++i)
        if (record[i] != 0)
            return false;
    return true;
}

// The interface tests link the library, so dlopen of the same file may hand back the instance
// already in the process, with whatever state earlier tests left. A copy is loaded afresh.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        copy = dir.path / "libKorrinARMCortex-copy.so";
        std::filesystem::copy_file(KORRIN_LIBRARY_PATH, copy);
        load();
    }
    void TearDown() override {
        if (handle)
            dlclose(handle);
    }
    void load() {
        handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    template <typename F> F find(const char* name) {
        void* symbol = dlsym(handle, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F>(symbol);
    }

    scratch_dir dir;
    std::filesystem::path copy;
    void* handle = nullptr;
};

TEST_F(LoadedLibrary, StatusRecordAfterLoadAndVersionTexts) {
    auto enable_softice = find<status_call>("_kr_enable_softice");
    auto version = find<status_call>("_kr_version");
    auto longversion = find<status_call>("_kr_longversion");
    ASSERT_TRUE(enable_softice && version && longversion);

    const uint8_t* record = enable_softice(); // sets status only, so shows the rest as loaded
    EXPECT_EQ(status_of(record), 1);
    EXPECT_TRUE(result_data_is_zero(record));
    EXPECT_EQ(message_of(record), "");

    EXPECT_EQ(version(), record);
    EXPECT_EQ(status_of(record), 1);
    EXPECT_EQ(message_of(record), "8.19.4884");

    EXPECT_EQ(longversion(), record);
    EXPECT_EQ(status_of(record), 1);
    EXPECT_EQ(message_of(record), "KorrinARMCortex v8.19.4884 (18-Dec-2017) Korrin, open-source "
                                  "in-system programming for NXP LPC Cortex-M microcontrollers");
    EXPECT_TRUE(result_data_is_zero(record));
}

TEST_F(LoadedLibrary, ReloadStartsFromZero) {
    auto version = find<status_call>("_kr_version");
    ASSERT_TRUE(version);
    version();
    ASSERT_EQ(dlclose(handle), 0);
    handle = nullptr;
    load();
    auto enable_softice = find<status_call>("_kr_enable_softice");
    ASSERT_TRUE(enable_softice);
    EXPECT_EQ(message_of(enable_softice()), "");
}

TEST_F(LoadedLibrary, TimeoutsAndDebugModeThroughUnderscoreNames) {
    auto select_debug_mode = find<debug_mode_call>("_kr_select_debug_mode");
    auto set_timeouts = find<timeouts_call>("_kr_set_timeouts");
    auto set_default_timeouts = find<default_timeouts_call>("_kr_set_default_timeouts");
    auto set_autobaud = find<void (*)(int, int, int)>("_kr_set_autobaud_configuration");
    auto version = find<status_call>("_kr_version");
    ASSERT_TRUE(select_debug_mode && set_timeouts && set_default_timeouts && set_autobaud &&
                version);

    std::filesystem::path log_path = dir.path / "host.log";
    version();
    const uint8_t* record = select_debug_mode(1, log_path.c_str());
    EXPECT_EQ(status_of(record), 1);
    EXPECT_EQ(message_of(record), "");
    set_autobaud(1, 2, 3);
    set_timeouts(1, 1);
    set_timeouts(30, 90);
    set_default_timeouts();
    select_debug_mode(0, nullptr);
    set_timeouts(10, 20); // log off: not written
    EXPECT_EQ(read_log(log_path), "debug> Short timeouts set to 4000 milliseconds\n"
                                  "debug> Long timeouts set to 15000 milliseconds\n"
                                  "debug> Short timeouts set to 30000 milliseconds\n"
                                  "debug> Long timeouts set to 90000 milliseconds\n"
                                  "debug> Short timeouts set to 4000 milliseconds\n"
                                  "debug> Long timeouts set to 60000 milliseconds\n");
}

TEST_F(LoadedLibrary, DeviceSelectionThroughUnderscoreName) {
    auto select_device = find<const uint8_t* (*)(int, unsigned)>("_kr_select_device");
    ASSERT_TRUE(select_device);
    struct selection {
        int device_id;
        unsigned bank;
        int32_t status;
        const char* message;
    };
    const selection cases[] = {
        {2008, 0, 1, ""},  // LPC1768
        {2008, 5, 1, ""},  // a bank beyond the part's clamps, it is not refused
        {-1, 0, -5, "Invalid value or command sent. Please try the operation again. "
                    "(device not found)"},
        {2008, 0, 1, "Invalid value or command sent. Please try the operation again. "
                     "(device not found)"}, // success leaves the last message standing
    };
    for (const selection& c : cases) {
        const uint8_t* record = select_device(c.device_id, c.bank);
        EXPECT_EQ(status_of(record), c.status) << c.device_id;
        EXPECT_EQ(message_of(record), c.message) << c.device_id;
    }
}

} // namespace
