#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace korrin {

const char* const probe_driver_file_name = "libUSBDriver.so";
const wchar_t path_separator = L'/';
const wchar_t* const program_file_suffix = L"";

namespace {

// File names are bytes here; they are read as UTF-8, and a byte that does not fit a UTF-8
// sequence stands for itself (as in Latin-1), so no name is refused.
std::wstring wide_from_utf8(const std::string& bytes) {
    std::wstring wide;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<uint8_t>(bytes[i]);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        uint32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool valid = length > 0 && i + length <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF &&
                (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            wide += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        wide += static_cast<wchar_t>(code);
        i += static_cast<size_t>(length);
    }
    return wide;
}

} // namespace

library_handle library_load(const char* file_name) {
    return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(library_handle library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

void library_unload(library_handle library) {
    if (library)
        dlclose(library);
}

bool executable_file_name(std::wstring& name) {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return false;
    name = wide_from_utf8(std::string(buffer.data(), static_cast<size_t>(length)));
    return true;
}

} // namespace korrin
