// Flash images in (Intel HEX or binary), memory dumps out, and a look at memory for tests.
#include "chip_state.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

bool read_file(const std::string& path, std::string& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// One flash byte from an image. The boot code's reserved area is not the image's to fill.
bool put_flash_byte(chip& c, uint32_t address, uint8_t value, std::string& error) {
    uint32_t offset = 0;
    int bank = flash_bank_of(c.mem, address, 1, offset);
    if (bank < 0) {
        error = "image data at " + hex32(address) + " lies outside flash";
        return false;
    }
    if (!touches_reserved(*c.p, offset, 1))
        c.mem.flash[bank][offset] = value;
    return true;
}

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

bool load_hex(chip& c, const std::string& text, std::string& error) {
    uint32_t base = 0;
    bool segment_base = false; // a record past offset 0xFFFF would wrap or not, by the reader
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line(text.data() + pos,
                              (end == std::string::npos ? text.size() : end) - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        std::string where = "line " + std::to_string(line_no);
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0) {
            error = "not an Intel HEX record at " + where;
            return false;
        }
        std::vector<uint8_t> rec;
        for (size_t i = 1; i < line.size(); i += 2) {
            int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
            if (hi < 0 || lo < 0) {
                error = "bad hex digit at " + where;
                return false;
            }
            rec.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        if (rec.size() != rec[0] + 5u) {
            error = "record length does not match its count at " + where;
            return false;
        }
        uint8_t sum = 0;
        for (uint8_t b : rec)
            sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) {
            error = "checksum error at " + where;
            return false;
        }
        uint32_t offset = static_cast<uint32_t>(rec[1] << 8 | rec[2]);
        uint8_t type = rec[3];
        std::span<const uint8_t> data(rec.data() + 4, rec[0]);
        switch (type) {
        case 0x00:
            if (segment_base && offset + data.size() > 0x10000) {
                error = "record wraps its 64 KB segment at " + where;
                return false;
            }
            for (size_t i = 0; i < data.size(); ++i)
                if (!put_flash_byte(c, base + offset + static_cast<uint32_t>(i), data[i], error))
                    return false;
            break;
        case 0x01:
            return true;
        case 0x02:
        case 0x04:
            if (data.size() != 2) {
                error = "bad address record at " + where;
                return false;
            }
            base = static_cast<uint32_t>(data[0] << 8 | data[1]) << (type == 0x02 ? 4 : 16);
            segment_base = type == 0x02;
            break;
        case 0x03:
        case 0x05:
            break; // start addresses: the chip starts from its vector table
        default:
            error = "unknown record type at " + where;
            return false;
        }
    }
    return true;
}

bool is_hex_image(const std::string& path, const std::string& bytes) {
    auto ext = std::filesystem::path(path).extension().string();
    if (ext == ".bin")
        return false;
    if (ext == ".hex" || ext == ".ihx" || ext == ".ihex")
        return true;
    return !bytes.empty() && bytes[0] == ':';
}

std::string_view crp_name(crp_level l) {
    switch (l) {
    case crp_level::crp1:
        return "CRP1";
    case crp_level::crp2:
        return "CRP2";
    case crp_level::crp3:
        return "CRP3";
    case crp_level::no_isp:
        return "NO_ISP";
    default:
        return "none";
    }
}

std::string state_json(const chip& c) {
    std::string prepared = "[";
    for (int b = 0; b < c.p->banks; ++b) {
        if (b)
            prepared += ",";
        prepared += "[";
        bool first = true;
        for (size_t s = 0; s < c.prepared[b].size(); ++s)
            if (c.prepared[b][s]) {
                prepared += (first ? "" : ",") + std::to_string(s);
                first = false;
            }
        prepared += "]";
    }
    prepared += "]";
    std::string out = "{" + text_field("part", c.p->name) + "," +
                      text_field("state", is_bootloader(c.state)         ? "bootloader"
                                          : c.state == mode::application ? "application"
                                          : c.state == mode::hung        ? "hung"
                                          : c.state == mode::silent      ? "silent"
                                          : c.state == mode::ram_code    ? "ram_code"
                                                                         : "reset") +
                      "," + text_field("crp", crp_name(c.crp)) + "," + flag_field("echo", c.echo) +
                      "," + number_field("baud", c.baud) + "," +
                      flag_field("unlocked", c.unlocked) + "," +
                      number_field("mapping", c.mem.remap_value) + "," +
                      number_field("boot_bank", static_cast<uint64_t>(c.mem.boot_bank)) + "," +
                      json_text("prepared") + ":" + prepared + "}\n";
    return out;
}

} // namespace

bool chip_load_flash(chip& c, const std::string& path, std::string& error) {
    if (c.p->banks == 0) {
        error = std::string(c.p->name) + " has no flash";
        return false;
    }
    std::string bytes;
    if (!read_file(path, bytes, error))
        return false;
    if (is_hex_image(path, bytes)) {
        if (!load_hex(c, bytes, error))
            return false;
    } else {
        if (bytes.size() > bank_size(*c.p)) {
            error = "image of " + std::to_string(bytes.size()) + " bytes does not fit in " +
                    std::to_string(bank_size(*c.p)) + " bytes of flash";
            return false;
        }
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!put_flash_byte(c, c.p->bank_base[0] + static_cast<uint32_t>(i),
                                static_cast<uint8_t>(bytes[i]), error))
                return false;
    }
    apply_forced_crp(c);
    power_on(c, "flash_loaded");
    return true;
}

bool chip_dump(const chip& c, const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::path d(dir);
    std::span<const uint8_t> none;
    bool ok = write_file(d / "flash.bin", c.p->banks > 0 ? c.mem.flash[0] : none, error) &&
              (c.p->banks < 2 || write_file(d / "flash_b.bin", c.mem.flash[1], error)) &&
              write_file(d / "ram.bin", c.mem.ram, error) &&
              (c.mem.eeprom.empty() || write_file(d / "eeprom.bin", c.mem.eeprom, error)) &&
              (c.mem.faim.empty() || write_file(d / "faim.bin", c.mem.faim, error));
    if (!ok)
        return false;
    std::string json = state_json(c);
    return write_file(d / "state.json",
                      std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()), error);
}

std::vector<uint8_t> chip_peek(const chip& c, store where, uint32_t address, uint32_t count) {
    std::span<const uint8_t> bytes;
    uint32_t offset = address;
    if (where == store::address_space) {
        const region* r = region_at(c.mem, address);
        if (!r)
            return {};
        bytes = std::span<const uint8_t>(r->data, r->size);
        offset = address - r->base;
    } else {
        bytes = where == store::eeprom ? std::span<const uint8_t>(c.mem.eeprom)
                                       : std::span<const uint8_t>(c.mem.faim);
        if (offset >= bytes.size())
            return {};
    }
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(bytes.size()) - offset);
    return {bytes.begin() + offset, bytes.begin() + offset + n};
}

} // namespace sim
