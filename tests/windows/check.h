// A few lines of test harness for the Windows programs, which run under Wine where no test
// framework is installed: CHECK records a failure with its line and goes on; every case is a
// function run by name; the program's exit code is the number of failed checks (0 = passed).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace korrin_windows_test {

inline int failures = 0;
inline const char* current_case = "";

inline void record_failure(const char* file, int line, const std::string& what) {
    ++failures;
    std::fprintf(stderr, "%s:%d: [%s] %s\n", file, line, current_case, what.c_str());
}

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::korrin_windows_test::record_failure(__FILE__, __LINE__, #condition);                 \
    } while (0)

// Compares two values that std::to_string or std::string can show.
#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        const auto& actual_value = (actual);                                                       \
        const auto& expected_value = (expected);                                                   \
        if (!(actual_value == expected_value))                                                     \
            ::korrin_windows_test::record_failure(                                                 \
                __FILE__, __LINE__,                                                                \
                std::string(#actual " == " #expected ": got ") +                                   \
                    ::korrin_windows_test::shown(actual_value) + ", expected " +                   \
                    ::korrin_windows_test::shown(expected_value));                                 \
    } while (0)

inline std::string shown(const std::string& text) {
    return "\"" + text + "\"";
}
inline std::string shown(const char* text) {
    return text ? shown(std::string(text)) : "(null)";
}
template <typename value> std::string shown(const value& v) {
    return std::to_string(v);
}

struct test_case {
    const char* name;
    void (*run)();
};

// Runs every case, or the one named by the first argument; prints a summary line.
template <size_t count> int run_cases(const test_case (&cases)[count], const char* only) {
    // Unbuffered, so that a case that hangs shows which it is before the time limit ends it.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int ran = 0;
    for (const test_case& c : cases) {
        if (only && std::strcmp(only, c.name) != 0)
            continue;
        current_case = c.name;
        const int before = failures;
        std::printf("...  %s\n", c.name);
        c.run();
        std::printf("%s %s\n", failures == before ? "ok  " : "FAIL", c.name);
        ++ran;
    }
    if (ran == 0) {
        std::fprintf(stderr, "no case named %s\n", only ? only : "");
        return 1;
    }
    std::fflush(stdout);
    return failures;
}

} // namespace korrin_windows_test
