// KorrinARMCortex.dll as a Windows host that knows only its file sees it: loaded with
// LoadLibraryA, every function found through GetProcAddress under both of its names, the status
// record read at its fixed byte offsets and kr_connect's parameters written at theirs.
//   korrin_dll_test.exe [CASE [PORT]]
// Cases without a port need no target; the others expect the test script's korrin-sim on PORT.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check.h"

namespace {

using namespace korrin_windows_test;

const char* port_name = "COM5";

// The 62 functions of the interface.
const char* const interface_functions[] = {
    "kr_version",
    "kr_longversion",
    "kr_enable_softice",
    "kr_set_autobaud_configuration",
    "kr_set_timeouts",
    "kr_set_default_timeouts",
    "kr_select_debug_mode",
    "kr_connect",
    "kr_disconnect",
    "kr_cancelautobaud",
    "kr_select_device",
    "kr_read_signature",
    "kr_bootloader_version",
    "kr_serial_number",
    "kr_erase",
    "kr_erase_pages",
    "kr_program",
    "kr_program2",
    "kr_program3",
    "kr_verify",
    "kr_read_data",
    "kr_read_data_to_buffer",
    "kr_blank_check",
    "kr_read_crc",
    "kr_read_misr",
    "kr_read_security_bits",
    "kr_program_security_bits",
    "kr_read_clocks_bit",
    "kr_program_clocks_bit",
    "kr_program_addl_security_bits",
    "kr_erase_addl_security_bits",
    "kr_read_addl_security_bits",
    "kr_read_boot_vector_status_byte",
    "kr_read_configuration",
    "kr_erase_boot_vector_status_byte",
    "kr_program_boot_vector",
    "kr_program_status_byte",
    "kr_clear_configuration_protection",
    "kr_program_configuration",
    "kr_program_i2c_address",
    "kr_set_password",
    "kr_verify_password",
    "kr_reset_password",
    "kr_reset",
    "kr_reset2",
    "kr_read_eeprom_security_bits",
    "kr_program_eeprom_security_bits",
    "kr_erase_eeprom_pages",
    "kr_read_eeprom_crc",
    "kr_program_eeprom",
    "kr_program_eeprom_from_buffer",
    "kr_read_eeprom_to_buffer",
    "kr_program_faim_from_buffer",
    "kr_read_faim_to_buffer",
    "kr_activate_flash_bank",
    "kr_start_bootloader",
    "kr_update_bootloader",
    "kr_raw_connect",
    "kr_raw_disconnect",
    "kr_raw_transmit",
    "kr_raw_receive",
    "kr_raw_cancelreceive",
};

// The extensions (every other Korrin*.h), exported the same way.
const char* const extension_functions[] = {
    "kr_fast_configure",     "kr_fast_report",     "kr_fast_crc",         "kr_fast_read_ranges",
    "kr_recovery_configure", "kr_recovery_report", "kr_blank_check_word", "kr_lines_trust_cr",
    "kr_speed_set_baud",     "kr_speed_configure", "kr_speed_copy_size",
    "kr_board_check_go",     "kr_board_check_loader_start", "kr_board_check_loader_rate",
    "kr_board_check_loader_crc", "kr_board_check_loader_write_test",
    "kr_board_check_loader_end", "kr_fast_hold",
    "kr_parts_with_id",      "kr_parts_identify",  "kr_parts_ids_of",     "kr_parts_count",
    "kr_parts_describe",     "kr_parts_sectors",   "kr_report_connect",   "kr_report_failure",
    "kr_image_layout",       "kr_image_contents",  "kr_image_read_hex",   "kr_image_write_hex",
    "kr_image_crc32",        "kr_image_check_sectors"};

// The record as bytes: status at 0, result_data at 4 (128 bytes), message at 132 (400 bytes).
using record = const uint8_t*;

int32_t status_of(record r) {
    int32_t value;
    std::memcpy(&value, r, 4);
    return value;
}
std::string message_of(record r) {
    const char* text = reinterpret_cast<const char*>(r + 132);
    return std::string(text, strnlen(text, 400));
}
uint32_t result_big_endian(record r, int offset) {
    const uint8_t* b = r + 4 + offset;
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

std::string directory_of_this_program() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of('\\') + 1);
}

// One loaded instance of the library. A copy under another name is a second instance with
// state of its own, as in a second program.
struct library {
    HMODULE module = nullptr;

    explicit library(const char* file_name = "KorrinARMCortex.dll") {
        const std::string path = directory_of_this_program() + file_name;
        module = LoadLibraryA(path.c_str());
        CHECK(module != nullptr);
    }
    ~library() {
        if (module)
            FreeLibrary(module);
    }
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    template <typename function> function find(const char* name) {
        FARPROC address = module ? GetProcAddress(module, name) : nullptr;
        if (!address)
            record_failure(__FILE__, __LINE__, std::string(name) + " is not exported");
        // FARPROC is a generic function pointer: by way of void* the cast is plain.
        return reinterpret_cast<function>(reinterpret_cast<void*>(address));
    }
};

using status_call = record (*)();
using connect_call = record (*)(const uint8_t*, int);
using debug_mode_call = record (*)(int, const char*);
using autobaud_call = void (*)(int, int, int);

// kr_connect's parameters, 1155 bytes written at their offsets.
struct connect_params {
    uint8_t bytes[1155] = {};

    template <typename value> void put(size_t offset, value v) {
        std::memcpy(bytes + offset, &v, sizeof v);
    }
    connect_params(const char* port, int32_t device_id) {
        put(0, 12.0); // osc_mhz
        std::strncpy(reinterpret_cast<char*>(bytes + 8), port, 49);
        put(58, int32_t{115200}); // baud_rate
        put(62, device_id);
        put(91, int32_t{115200});             // baud_rate_limit
        put(1131, int32_t{3});                // linefeed_flags
        std::memset(bytes + 103, 0x5A, 1024); // reserved bytes are ignored
    }
};

void exports() {
    library lib;
    if (!lib.module)
        return;
    std::vector<const char*> every(std::begin(interface_functions), std::end(interface_functions));
    every.insert(every.end(), std::begin(extension_functions), std::end(extension_functions));
    for (const char* name : every) {
        const FARPROC plain = GetProcAddress(lib.module, name);
        const FARPROC underscored = GetProcAddress(lib.module, (std::string("_") + name).c_str());
        if (!plain || !underscored || plain != underscored)
            record_failure(__FILE__, __LINE__, std::string(name) + " not exported as both names");
    }

    // The export directory holds these names and nothing else.
    const auto* base = reinterpret_cast<const uint8_t*>(lib.module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* directory =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    CHECK_EQ(directory->NumberOfNames, static_cast<DWORD>(2 * every.size()));
    const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        const std::string name = reinterpret_cast<const char*>(base + names[i]);
        if (name.rfind("kr_", 0) != 0 && name.rfind("_kr_", 0) != 0)
            record_failure(__FILE__, __LINE__, "exported outside the interface: " + name);
    }
}

void status_record() {
    library lib;
    auto enable_softice = lib.find<status_call>("_kr_enable_softice");
    auto version = lib.find<status_call>("_kr_version");
    auto longversion = lib.find<status_call>("kr_longversion");
    auto read_signature = lib.find<status_call>("_kr_read_signature");
    if (!enable_softice || !version || !longversion || !read_signature)
        return;

    record r = enable_softice(); // sets status alone: shows the record as the load left it
    CHECK_EQ(status_of(r), 1);
    CHECK_EQ(message_of(r), std::string());
    CHECK(std::all_of(r + 4, r + 132, [](uint8_t b) { return b == 0; }));

    CHECK(version() == r);
    CHECK_EQ(status_of(r), 1);
    CHECK_EQ(message_of(r), std::string("8.19.4884"));
    longversion();
    CHECK_EQ(message_of(r).rfind("KorrinARMCortex v8.19.4884 (18-Dec-2017) ", 0), size_t{0});

    CHECK(read_signature() == r);
    CHECK_EQ(status_of(r), -7);
    CHECK_EQ(message_of(r), std::string("There is no connection to the device."));
    enable_softice();
    CHECK_EQ(status_of(r), 1);
    CHECK_EQ(message_of(r), std::string("There is no connection to the device."));
}

// The diagnostic log as text.
std::string read_log(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char& c : text)
        c = static_cast<char>(23u * (static_cast<unsigned char>(c) - 0x5Au));
    return text;
}

// Connected to an LPC1768: the baud rate in result_data, the part's identification, and the
// system's version in the log (the script names the version it set Wine to, after the port).
void connect_and_identify(const char* windows_line) {
    library lib;
    auto connect = lib.find<connect_call>("_kr_connect");
    auto debug_mode = lib.find<debug_mode_call>("_kr_select_debug_mode");
    auto read_signature = lib.find<status_call>("_kr_read_signature");
    auto disconnect = lib.find<status_call>("_kr_disconnect");
    if (!connect || !debug_mode || !read_signature || !disconnect)
        return;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string log = std::string(temp) + "korrin-dll-test.log";
    DeleteFileA(log.c_str());
    debug_mode(1, log.c_str());

    const connect_params params(port_name, 2008);
    record r = connect(params.bytes, sizeof params.bytes);
    CHECK_EQ(status_of(r), 1);
    CHECK_EQ(message_of(r), std::string());
    CHECK_EQ(result_big_endian(r, 0), 115200u);
    CHECK(result_big_endian(r, 4) != 0 && result_big_endian(r, 4) != 0xFFFFFFFFu);
    CHECK_EQ(message_of(read_signature()), std::string("637615927"));
    CHECK_EQ(status_of(disconnect()), 1);

    const std::string text = read_log(log);
    CHECK(text.find("debug> KorrinARMCortex Driver, Version 8.19.4884\n") != std::string::npos);
    if (windows_line) {
        const std::string line = std::string("debug> Windows version = ") + windows_line + "\n";
        if (text.find(line) == std::string::npos)
            record_failure(__FILE__, __LINE__, "the log lacks " + line + "it holds:\n" + text);
    }
    CHECK(text.find(std::string("debug> opened com ") + port_name + "\n") != std::string::npos);
    DeleteFileA(log.c_str());
}

void connect_failures() {
    library first;
    library second("KorrinARMCortex-second.dll");
    auto connect = first.find<connect_call>("_kr_connect");
    auto disconnect = first.find<status_call>("_kr_disconnect");
    auto connect_second = second.find<connect_call>("kr_connect");
    if (!connect || !disconnect || !connect_second)
        return;

    const connect_params missing("COM99", 2008);
    record r = connect(missing.bytes, sizeof missing.bytes);
    CHECK_EQ(status_of(r), -2);
    CHECK_EQ(message_of(r), std::string("Unable to communicate. Failed to open COM99"));

    // The port in use by another instance, as by another program.
    const connect_params present(port_name, 2008);
    CHECK_EQ(status_of(connect(present.bytes, sizeof present.bytes)), 1);
    r = connect_second(present.bytes, sizeof present.bytes);
    CHECK_EQ(status_of(r), -2);
    CHECK_EQ(message_of(r), std::string("Unable to communicate. Failed to open ") + port_name);
    CHECK_EQ(status_of(disconnect()), 1);
}

void connect_silent() {
    library lib;
    auto connect = lib.find<connect_call>("_kr_connect");
    auto autobaud = lib.find<autobaud_call>("_kr_set_autobaud_configuration");
    auto read_signature = lib.find<status_call>("_kr_read_signature");
    if (!connect || !autobaud || !read_signature)
        return;
    autobaud(100, 150, 3);
    const connect_params params(port_name, 2008);
    record r = connect(params.bytes, sizeof params.bytes);
    CHECK_EQ(status_of(r), -18);
    CHECK_EQ(message_of(r), std::string("Operation Failed.  Failed to autobaud - step 1."));
    CHECK_EQ(status_of(read_signature()), -7);
}

const char* windows_line = nullptr;

const test_case cases[] = {
    {"exports", exports},
    {"status_record", status_record},
    {"connect_and_identify", [] { connect_and_identify(windows_line); }},
    {"connect_failures", connect_failures},
    {"connect_silent", connect_silent},
};

} // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    if (argc > 2)
        port_name = argv[2];
    if (argc > 3)
        windows_line = argv[3];
    return run_cases(cases, only);
}
