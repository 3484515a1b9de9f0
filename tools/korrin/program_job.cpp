#include "program_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KorrinRecovery.h"
#include "interrupt.h"
#include "output.h"
#include "system.h"

namespace korrin_cli {

namespace {

constexpr int status_communication = KR_ERROR_COMMUNICATION;
constexpr int status_operation_failed = KR_ERROR_FAILED;
constexpr int progress_block_written = 3;

std::vector<uint32_t> numbers_of(const std::vector<sector>& sectors) {
    std::vector<uint32_t> numbers;
    for (const sector& s : sectors)
        numbers.push_back(s.number);
    return numbers;
}

void add_sectors(std::vector<sector>& to, const std::vector<sector>& more) {
    for (const sector& s : more) {
        if (std::none_of(to.begin(), to.end(),
                         [&](const sector& t) { return t.number == s.number; }))
            to.push_back(s);
    }
    std::sort(to.begin(), to.end(),
              [](const sector& a, const sector& b) { return a.number < b.number; });
}

} // namespace

bool line_failure(const failure& error) {
    if (error.exit_code == exit_cancelled || error.exit_code == exit_usage)
        return false;
    if (dynamic_cast<const reconnection_failure*>(&error))
        return true; // counted as a failure without progress, as --retries says
    if (error.exit_code == exit_mismatch)
        return true; // a block garbled on its way in; the binary data phase has no checksum
    // The bootloader's refusals that no retry changes.
    // A part that answers nothing until it is reset makes a retry only wait out its time-outs.
    const int kind = error.report.kind;
    if (kind == KR_FAILURE_SECURITY || kind == KR_FAILURE_NOTHING_TO_DO ||
        kind == KR_FAILURE_UNRESPONSIVE)
        return false;
    return error.library_status == status_communication ||
           error.library_status == status_operation_failed;
}

program_job::program_job(const session& target, const flash_contents& expected,
                         std::vector<sector> sectors, bool erase_all)
    : expected_(expected), sectors_(std::move(sectors)), state_(sectors_.size()),
      block_size_(target.flash_block() ? target.flash_block() : 1024),
      erase_all_(erase_all), checked_right_(sectors_.size(), false) {
    for (size_t i = 0; i < sectors_.size(); ++i)
        reset_sector(i);
}

void program_job::reset_sector(size_t index) {
    const sector& s = sectors_[index];
    sector_state& state = state_[index];
    checked_right_[index] = false;
    state.erased = false;
    state.blocks_left.clear();
    const uint64_t window_end = uint64_t{expected_.window_start()} + expected_.window_length();
    const uint64_t first = (s.start - expected_.window_start()) / block_size_ * block_size_;
    for (uint64_t offset = first; expected_.window_start() + offset <= s.end;
         offset += block_size_) {
        const uint64_t start = expected_.window_start() + offset;
        if (start >= window_end)
            break;
        const uint64_t last = std::min(start + block_size_, window_end) - 1;
        if (expected_.holds_data(static_cast<uint32_t>(start), static_cast<uint32_t>(last)))
            state.blocks_left.push_back(offset);
    }
}

void program_job::erased(const std::vector<uint32_t>& numbers) {
    for (size_t i = 0; i < sectors_.size(); ++i) {
        if (std::find(numbers.begin(), numbers.end(), sectors_[i].number) != numbers.end())
            state_[i].erased = true;
    }
}

void program_job::erased_all() {
    for (sector_state& state : state_)
        state.erased = true;
    erase_all_ = false; // done: a retry erases only what it redoes
}

void program_job::confirm(uint32_t number) {
    for (size_t i = 0; i < sectors_.size(); ++i) {
        if (sectors_[i].number == number) {
            state_[i].erased = true;
            state_[i].blocks_left.clear();
        }
    }
}

void program_job::block_written(uint64_t offset, flash_changes& changes) {
    for (size_t i = 0; i < sectors_.size(); ++i) {
        std::vector<uint64_t>& left = state_[i].blocks_left;
        const auto at = std::find(left.begin(), left.end(), offset);
        if (at == left.end())
            continue;
        left.erase(at);
        if (left.empty() && state_[i].erased)
            changes.add_written(sectors_[i].number);
    }
}

void program_job::checked(const std::vector<sector>& sectors,
                          const std::vector<uint32_t>& differing) {
    for (const sector& s : sectors) {
        const bool differs = std::any_of(differing.begin(), differing.end(),
                                         [&s](uint32_t a) { return a >= s.start && a <= s.end; });
        for (size_t i = 0; i < sectors_.size(); ++i) {
            if (sectors_[i].number == s.number)
                checked_right_[i] = !differs;
        }
    }
}

std::vector<sector> program_job::unchecked() const {
    std::vector<sector> out;
    for (size_t i = 0; i < sectors_.size(); ++i) {
        if (!checked_right_[i])
            out.push_back(sectors_[i]);
    }
    return out;
}

size_t program_job::progress() const {
    const size_t right =
        static_cast<size_t>(std::count(checked_right_.begin(), checked_right_.end(), true));
    return sectors_.size() - pending().size() + right;
}

void program_job::differs_at(uint32_t address) {
    const uint64_t ram_end = uint64_t{expected_.ram_first()} + expected_.ram().size();
    if (!expected_.ram().empty() && address >= expected_.ram_first() && address < ram_end)
        ram_done_ = false;
    for (size_t i = 0; i < sectors_.size(); ++i) {
        if (address >= sectors_[i].start && address <= sectors_[i].end)
            reset_sector(i);
    }
}

std::vector<sector> program_job::pending() const {
    std::vector<sector> left;
    for (size_t i = 0; i < sectors_.size(); ++i) {
        if (!state_[i].erased || !state_[i].blocks_left.empty())
            left.push_back(sectors_[i]);
    }
    return left;
}

void program_job::reconnect(const shared_options& options, const session& target) const {
    reconnect_settled(options, target);
}

void program_job::redo(const session& target, flash_changes& changes, bool retry) {
    const std::vector<sector> again = pending();
    const bool ram = ram_pending();
    if (erase_all_) {
        erase_whole_device(&changes);
        erased_all();
    } else if (!again.empty()) {
        const std::vector<uint32_t> numbers = numbers_of(again);
        changes.erase_finished = false;
        for (uint32_t n : numbers) {
            if (std::find(changes.erased.begin(), changes.erased.end(), n) == changes.erased.end())
                changes.erased.push_back(n);
        }
        erase_sectors(target, numbers);
        changes.erase_finished = true;
        erased(numbers);
    }
    uint64_t total = ram ? expected_.ram().size() : 0;
    std::vector<sector> written;
    for (size_t i = 0; i < sectors_.size(); ++i) {
        for (const sector& s : again) {
            if (s.number == sectors_[i].number) {
                total += uint64_t{block_size_} * state_[i].blocks_left.size();
                if (state_[i].blocks_left.empty())
                    changes.add_written(s.number); // nothing to write: erased is its content
            }
        }
    }
    if (retry) {
        add_sectors(redone_, again);
        ram_redone_ = ram_redone_ || ram;
    }
    if (total == 0)
        return;
    std::string path;
    std::string error;
    if (!write_temp_file("korrin-redo-", expected_.hex_text(again, ram), path, error))
        throw failure(exit_failed, "cannot write a temporary file: " + error);
    progress_display display("program", total);
    uint64_t done = 0;
    const uint64_t window = expected_.window_length();
    progress_handler handler = [&](int event, intptr_t value, int) {
        if (event != progress_block_written)
            return;
        const auto at = static_cast<uint64_t>(value);
        if (at < window) {
            block_written(at, changes);
            done += block_size_;
        } else {
            done += target.device().ram_chunk_size;
        }
        display.update(std::min(done, total));
    };
    const kr_status_record* record =
        kr_program3(path.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, "", 30, 0, 0,
                    progress_trampoline, progress_user(handler));
    std::remove(path.c_str());
    display.finish(record->status == 1);
    check(record);
    if (ram)
        ram_written();
}

void program_job::report_retry(int attempt, int in_row, int retries, const failure& error) {
    const std::vector<sector> again = pending();
    std::string what = again.empty() ? ""
                                     : (again.size() == 1 ? "sector " : "sectors ") +
                                           number_list(numbers_of(again));
    if (ram_pending())
        what += what.empty() ? "the RAM" : " and the RAM";
    // After a comparison that found a difference the line is sound: no new connection.
    const bool difference = error.exit_code == exit_mismatch;
    note("%s Retry %d (%d of %d without progress): %s%s", error.what(), attempt, in_row, retries,
         difference ? "" : "connecting again, then ",
         what.empty() ? "checking again" : ("programming " + what + " again").c_str());
    json_object retry;
    retry.add("attempt", attempt).add("error", error.what());
    if (error.library_status != 0)
        retry.add("status", error.library_status);
    retry.add_array("redo_sectors", numbers_of(again)).add("redo_ram", ram_pending());
    retries_.push_back(retry.text());
}

void program_job::add_to_json() const {
    if (!retries_.empty())
        json_result().add_array("retries", retries_);
    // Blocks and chunks the library sent or read again within its own transfers.
    const uint32_t recovered = result_word(*kr_recovery_report(), 0);
    if (recovered != 0)
        json_result().add("line_recoveries", recovered);
}

} // namespace korrin_cli
