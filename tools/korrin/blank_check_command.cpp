// korrin blank-check [SECTORS]: which sectors of the bank are erased.
#include <memory>

#include "KorrinBlankCheck.h"
#include "commands.h"
#include "interrupt.h"
#include "numbers.h"
#include "output.h"
#include "refusal.h"
#include "session.h"

namespace korrin_cli {

namespace {

// The first programmed byte of a sector kr_blank_check found not blank at word_address: the
// bootloader names a word, whose contents tell the byte (the byte at the word's address is the
// least significant). The word's address when the contents are not known.
uint32_t first_programmed_byte(uint32_t word_address) {
    const kr_status_record* record = kr_blank_check_word();
    if (record->status != 1 || result_word(*record, 0) != word_address)
        return word_address;
    const uint32_t contents = result_word(*record, 4);
    for (uint32_t i = 0; i < 4; ++i) {
        if ((contents >> (8 * i) & 0xFF) != 0xFF)
            return word_address + i;
    }
    return word_address;
}

int run_blank_check(const shared_options& options, const std::string& list) {
    session target(options, single_port(options, "blank-check"));
    const std::vector<sector> sectors = sectors_of(target.device(), target.bank());
    if (sectors.empty())
        throw failure(exit_failed, std::string(target.device().name) + " has no flash");
    std::vector<uint32_t> chosen;
    if (list.empty() || list == "all") {
        for (const sector& s : sectors)
            chosen.push_back(s.number);
    } else {
        chosen = parse_list(list, "sector", static_cast<uint32_t>(sectors.size() - 1));
    }
    std::vector<std::string> encoded;
    int not_blank = 0;
    for (uint32_t n : chosen) {
        stop_if_interrupted();
        const sector& s = sectors[n];
        const kr_status_record* answer = kr_blank_check(s.start, s.end);
        try {
            check(answer, 2, 3);
        } catch (const failure& error) {
            rethrow_with_cause(error, target.device());
        }
        const kr_status_record& record = *answer;
        json_object row;
        row.add("sector", n).add("start", s.start).add("end", s.end);
        if (record.status == 2) {
            say("sector %3u  %s-%s  blank", n, hex32(s.start).c_str(), hex32(s.end).c_str());
            row.add("blank", true);
        } else {
            // Bits 23-0 of the address; the bank's top byte completes it.
            const uint32_t low = uint32_t{record.result_data[0]} << 16 |
                                 uint32_t{record.result_data[1]} << 8 | record.result_data[2];
            const uint32_t address = first_programmed_byte((s.start & 0xFF000000) | low);
            say("sector %3u  %s-%s  not blank: first programmed byte at %s", n,
                hex32(s.start).c_str(), hex32(s.end).c_str(), hex32(address).c_str());
            row.add("blank", false).add("first_programmed", address);
            ++not_blank;
        }
        encoded.push_back(row.text());
    }
    json_result().add_array("sectors", encoded).add("blank", not_blank == 0);
    if (not_blank)
        throw failure(exit_mismatch, std::to_string(not_blank) + " of " +
                                         std::to_string(chosen.size()) + " sectors are not blank");
    return exit_ok;
}

} // namespace

void register_blank_check_command(CLI::App& app, shared_options& options, command_action& action) {
    auto list = std::make_shared<std::string>();
    CLI::App* command =
        app.add_subcommand("blank-check", "Tell which sectors are erased (exit 5 when not)");
    command->add_option("sectors", *list, "Sectors such as 0-3,8, or all (default)")
        ->type_name("LIST");
    command->callback([&options, &action, list] {
        action = [&options, list] { return run_blank_check(options, *list); };
    });
}

} // namespace korrin_cli
