#include "job_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <toml++/toml.h>

#include "device_list.h"
#include "failure.h"
#include "numbers.h"
#include "sha256.h"

namespace korrin_cli {

namespace {

// Every refusal names the file, the line and the key, so that a job edited on the line can be
// mended without guessing.
[[noreturn]] void refuse(const std::string& path, const toml::source_region& where,
                         const std::string& key, const std::string& why) {
    usage_error(path + ":" + std::to_string(where.begin.line) + ": " + key + ": " + why);
}

class reader {
public:
    reader(std::string path, const toml::table& table, std::string prefix = "")
        : path_(std::move(path)), table_(table), prefix_(std::move(prefix)) {}

    // Refuses the keys the job does not know; call once every key was read.
    void no_other_keys() const {
        for (auto&& [key, node] : table_) {
            if (!known_.count(std::string(key.str())))
                refuse(path_, key.source(), prefix_ + std::string(key.str()),
                       "unknown key (the job knows " + known_list() + ")");
        }
    }

    const toml::node* node(const char* key) {
        known_.insert(key);
        return table_.get(key);
    }

    std::optional<std::string> text(const char* key) {
        const toml::node* n = node(key);
        if (!n)
            return std::nullopt;
        if (!n->is_string())
            refuse(path_, n->source(), prefix_ + key, "expected a string");
        return n->as_string()->get();
    }
    std::optional<int64_t> integer(const char* key, int64_t least, int64_t most) {
        const toml::node* n = node(key);
        if (!n)
            return std::nullopt;
        if (!n->is_integer())
            refuse(path_, n->source(), prefix_ + key, "expected a whole number");
        const int64_t value = n->as_integer()->get();
        if (value < least || value > most)
            refuse(path_, n->source(), prefix_ + key,
                   std::to_string(value) + " is outside " + std::to_string(least) + " to " +
                       std::to_string(most));
        return value;
    }
    std::optional<bool> flag(const char* key) {
        const toml::node* n = node(key);
        if (!n)
            return std::nullopt;
        if (!n->is_boolean())
            refuse(path_, n->source(), prefix_ + key, "expected true or false");
        return n->as_boolean()->get();
    }
    std::optional<double> real(const char* key) {
        const toml::node* n = node(key);
        if (!n)
            return std::nullopt;
        if (n->is_integer())
            return static_cast<double>(n->as_integer()->get());
        if (!n->is_floating_point())
            refuse(path_, n->source(), prefix_ + key, "expected a number");
        return n->as_floating_point()->get();
    }
    std::string choice(const char* key, const std::string& fallback,
                       std::initializer_list<const char*> allowed) {
        const std::optional<std::string> value = text(key);
        if (!value)
            return fallback;
        std::string names;
        for (const char* a : allowed) {
            if (*value == a)
                return *value;
            names += (names.empty() ? "" : ", ") + std::string(a);
        }
        refuse(path_, node(key)->source(), prefix_ + key,
               "\"" + *value + "\" is none of " + names);
    }

    const std::string& path() const { return path_; }

private:
    std::string known_list() const {
        std::string list;
        for (const std::string& k : known_)
            list += (list.empty() ? "" : ", ") + prefix_ + k;
        return list;
    }

    std::string path_;
    const toml::table& table_;
    std::string prefix_;
    std::set<std::string> known_;
};

std::string file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

job_file read_job_file(const std::string& path) {
    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error& error) {
        if (!std::filesystem::exists(path))
            usage_error("cannot read the job file \"" + path + "\": no such file");
        usage_error(path + ":" + std::to_string(error.source().begin.line) + ": " +
                    std::string(error.description()));
    }
    job_file job;
    job.path = path;
    reader r(path, table);
    const auto required = [&](const char* key) {
        std::optional<std::string> value = r.text(key);
        if (!value || value->empty())
            usage_error(path + ": the job needs " + key + " = \"...\"");
        return *value;
    };
    job.name = required("name");
    job.image = required("image");
    const toml::source_region image_at = r.node("image")->source();
    job.device = required("device");
    const toml::source_region device_at = r.node("device")->source();
    job.format = r.choice("format", "auto", {"auto", "hex", "elf", "srec", "bin"});
    job.hwconfig = static_cast<int>(r.integer("hwconfig", 0, 2).value_or(0));
    job.baud = static_cast<int>(r.integer("baud", 300, 4000000).value_or(job.baud));
    job.osc_mhz = r.real("osc_mhz").value_or(job.osc_mhz);
    if (job.osc_mhz <= 0 || job.osc_mhz > 100)
        refuse(path, r.node("osc_mhz")->source(), "osc_mhz", "expected MHz from 0 to 100");
    job.verify = r.choice("verify", "auto", {"auto", "crc", "readback", "none"});
    job.erase = r.choice("erase", "auto", {"auto", "all"});
    job.retries = static_cast<int>(r.integer("retries", 0, 100).value_or(job.retries));
    job.fast = r.flag("fast").value_or(false);
    job.reset = r.flag("reset").value_or(false);
    if (const toml::node* ports = r.node("ports")) {
        if (ports->is_string()) {
            job.ports.push_back(ports->as_string()->get());
        } else if (const toml::array* list = ports->as_array()) {
            for (const toml::node& item : *list) {
                if (!item.is_string() || item.as_string()->get().empty())
                    refuse(path, item.source(), "ports", "expected port names or patterns");
                job.ports.push_back(item.as_string()->get());
            }
        } else {
            refuse(path, ports->source(), "ports", "expected a string or a list of strings");
        }
    }
    if (const toml::node* serial = r.node("serial")) {
        if (!serial->is_table())
            refuse(path, serial->source(), "serial", "expected a table [serial]");
        reader s(path, *serial->as_table(), "serial.");
        job_serial numbers;
        const std::optional<int64_t> start = s.integer("start", 0, UINT32_MAX);
        const std::optional<int64_t> address = s.integer("address", 0, UINT32_MAX - 3);
        if (!start || !address)
            refuse(path, serial->source(), "serial",
                   "a [serial] table needs start and address");
        numbers.start = static_cast<uint64_t>(*start);
        numbers.address = static_cast<uint32_t>(*address);
        numbers.last = static_cast<uint64_t>(s.integer("end", *start, UINT32_MAX).value_or(UINT32_MAX));
        s.no_other_keys();
        job.serial = numbers;
    }
    job.fixture = r.flag("fixture").value_or(false);
    if (job.fixture &&
        std::none_of(job.ports.begin(), job.ports.end(), [](const std::string& port) {
            return port.find_first_of("*?[") == std::string::npos && port.rfind("serial:", 0) != 0;
        }))
        refuse(path, r.node("fixture")->source(), "fixture",
               "a fixture needs a fixed port in ports, such as \"/dev/ttyUSB0\" (an adapter "
               "found by a glob or serial:NUMBER comes and goes with its board)");
    r.no_other_keys();

    if (!find_device(job.device))
        refuse(path, device_at, "device",
               "\"" + job.device + "\" is not a catalogued part (`korrin devices` lists them)");
    std::filesystem::path image = job.image;
    if (image.is_relative())
        image = std::filesystem::path(path).parent_path() / image;
    job.image = image.lexically_normal().string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(job.image, error))
        refuse(path, image_at, "image", "cannot read \"" + job.image + "\"");
    job.image_sha256 = sha256_hex(file_bytes(job.image));
    return job;
}

} // namespace korrin_cli
