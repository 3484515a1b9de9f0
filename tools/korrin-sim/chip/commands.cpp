#include "commands.h"

#include <algorithm>
#include <array>
#include <vector>

namespace sim {
namespace {

constexpr uint32_t unlock_code = 23130;

std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

void cmd_unlock(chip& c, words args) {
    uint32_t code;
    if (!parse_numbers(args, 1, &code))
        return reply_code(c, param_error);
    if (code != unlock_code)
        return reply_code(c, invalid_code);
    c.unlocked = true;
    reply_code(c, cmd_success);
}

// The family's Set Baud Rate table, less the rates the simulator was told to refuse.
bool baud_accepted(const chip& c, uint32_t rate) {
    const auto& listed = c.p->fam->baud_rates;
    const auto& refused = c.options.refuse_baud;
    return std::find(listed.begin(), listed.end(), rate) != listed.end() &&
           std::find(refused.begin(), refused.end(), rate) == refused.end();
}

void cmd_baud(chip& c, words args) {
    std::array<uint32_t, 2> v{};
    if (!parse_numbers(args, 2, v.data()))
        return reply_code(c, param_error);
    if (!baud_accepted(c, v[0]))
        return reply_code(c, invalid_baud_rate);
    if (v[1] != 1 && v[1] != 2)
        return reply_code(c, invalid_stop_bit);
    reply_code(c, cmd_success); // still at the old rate
    set_baud(c, v[0]);
}

void cmd_echo(chip& c, words args) {
    uint32_t on;
    if (!parse_numbers(args, 1, &on) || on > 1)
        return reply_code(c, param_error);
    set_echo(c, on == 1);
    reply_code(c, cmd_success);
}

void cmd_part_id(chip& c, words) {
    reply_code(c, cmd_success);
    reply(c, std::to_string(c.p->id));
    if (c.p->two_word_id)
        reply(c, std::to_string(c.p->id2));
}

void cmd_boot_version(chip& c, words) {
    reply_code(c, cmd_success);
    // Minor first, as the chips send it.
    reply(c, std::to_string(c.p->boot_minor));
    reply(c, std::to_string(c.p->boot_major));
}

void cmd_serial(chip& c, words) {
    if (!c.p->fam->uid_command)
        return reply_code(c, invalid_command);
    reply_code(c, cmd_success);
    for (uint32_t w : c.serial)
        reply(c, std::to_string(w));
}

struct command_entry {
    char letter;
    void (*run)(chip&, words);
};

constexpr std::array commands{
    command_entry{'U', cmd_unlock},       command_entry{'B', cmd_baud},
    command_entry{'A', cmd_echo},         command_entry{'W', cmd_write},
    command_entry{'R', cmd_read},         command_entry{'P', cmd_prepare},
    command_entry{'C', cmd_copy},         command_entry{'G', cmd_go},
    command_entry{'E', cmd_erase},        command_entry{'X', cmd_erase_pages},
    command_entry{'I', cmd_blank_check},  command_entry{'J', cmd_part_id},
    command_entry{'K', cmd_boot_version}, command_entry{'M', cmd_compare},
    command_entry{'N', cmd_serial},       command_entry{'S', cmd_crc_or_bank},
    command_entry{'O', cmd_faim},         command_entry{'T', cmd_start_t},
    command_entry{'Q', cmd_debug_write},
};

} // namespace

bool parse_number(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool parse_numbers(words args, size_t count, uint32_t* values) {
    if (args.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!parse_number(args[i], values[i]))
            return false;
    return true;
}

bool crp_active(const chip& c) {
    return c.crp == crp_level::crp1 || c.crp == crp_level::crp2;
}

void run_command(chip& c, std::string_view line) {
    emit(c, "command", {text_field("line", line)});
    // Every command the bootloader works through moves its own RAM.
    churn(c.mem);
    if (probe_refuses(c))
        return reply_code(c, invalid_command);
    std::vector<std::string_view> parts = split(line);
    if (parts.empty() || parts[0].size() != 1)
        return reply_code(c, invalid_command);
    for (const command_entry& entry : commands)
        if (entry.letter == parts[0][0])
            return entry.run(c, words(parts).subspan(1));
    reply_code(c, invalid_command); // Z and the rest
}

} // namespace sim
