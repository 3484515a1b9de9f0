// The sector checks: the cheapest check first, each sector left to the next check when one cannot
// judge it (probe-rs's flashing compares this way too).
#include "operations/sector_check.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "devices/catalogue.h"
#include "fast/fast_operations.h"
#include "files/selected_images.h"
#include "frame/report.h"
#include "frame/status.h"
#include "isp/crc32.h"
#include "isp/sector_commands.h"
#include "isp/vector_mapping.h"

namespace korrin {

namespace {

constexpr int read_attempts = 6;
constexpr int crc_attempts = 6;
constexpr uint64_t no_difference = UINT64_MAX;

bool every_byte_counts(const sector_expectation& e) {
    return std::all_of(e.counted.begin(), e.counted.end(), [](uint8_t u) { return u != 0; });
}

bool nothing_counts(const sector_expectation& e) {
    return !e.counted.empty() &&
           std::none_of(e.counted.begin(), e.counted.end(), [](uint8_t u) { return u != 0; });
}

// Reads of the bank's first words give something else than the flash holds (the boot ROM's
// vectors): a read-back cannot judge them.
struct comparison {
    const sector_expectation& expected;
    uint64_t unreadable_first;
    uint64_t unreadable_end;

    // The first address of the offset..offset+have.size() part of the sector whose byte
    // differs, or no_difference.
    uint64_t first_difference(uint32_t offset, std::span<const uint8_t> have) const {
        for (size_t i = 0; i < have.size(); ++i) {
            const size_t at = offset + i;
            const uint64_t address = uint64_t{expected.first} + at;
            const bool counts = expected.counted.empty() || expected.counted[at] != 0;
            if (counts && expected.bytes[at] != have[i] &&
                !(address >= unreadable_first && address < unreadable_end))
                return address;
        }
        return no_difference;
    }

    bool counts_in(uint32_t offset, uint32_t count) const {
        if (expected.counted.empty())
            return true;
        const auto part = expected.counted.subspan(offset, count);
        return std::any_of(part.begin(), part.end(), [](uint8_t u) { return u != 0; });
    }
};

int read_with_retries(session& s, uint32_t first, uint32_t last, uint8_t* out) {
    int result = result_failed;
    for (int attempt = 0; attempt < read_attempts && result != 1; ++attempt)
        result = read_memory_mapped(s, first, last, out);
    return result;
}

kr_status_record* report_read_failure(int result) {
    return report_transfer_failure(result, nullptr,
                                   "(reading device - security violation in device)");
}

class chain {
public:
    chain(session& s, const sector_check_job& job) : s_(s), job_(job) {
        const bank_descriptor& bank = bank_of(s.target);
        unreadable_first_ = bank.start;
        unreadable_end_ = uint64_t{bank.start} + 4ull * bank.read_skip_words;
        has_rom_crc_ = device_of(s.target).has_crc != 0;
    }

    kr_status_record* run() {
        if (job_.use_loader && s_.fast.enabled) {
            fast::checking_loader loader(s_);
            kr_status_record* failed = nullptr;
            if (loader.start(&failed)) {
                if (failed != nullptr)
                    return failed;
                loader_ = &loader;
                if (kr_status_record* stopped = each_sector())
                    return stopped;
                return loader.finish();
            }
        }
        return each_sector();
    }

private:
    kr_status_record* each_sector() {
        for (size_t i = 0; i < job_.sectors.size(); ++i) {
            const sector_expectation& e = job_.sectors[i];
            sector_verdict& verdict = job_.verdicts[i];
            verdict = {};
            reported_ = 0;
            if (!e.bytes.empty() && !nothing_counts(e)) {
                if (kr_status_record* failed = judge(e, verdict))
                    return failed;
            } else if (!e.bytes.empty()) {
                verdict.outcome = KR_SECTOR_MATCHES; // nothing of it is compared
            }
            if (verdict.outcome == KR_SECTOR_DIFFERS && job_.stop_at_difference)
                return nullptr;
            if (kr_status_record* cancelled = blocks_done(e, e.bytes.size()))
                return cancelled;
        }
        return nullptr;
    }

    // Events for the sector's blocks up to offset end not yet reported.
    kr_status_record* blocks_done(const sector_expectation& e, size_t end) {
        for (; reported_ < end; reported_ += check_block_size) {
            if (job_.progress && !job_.progress(e.first + static_cast<uint32_t>(reported_)))
                return report_error(error_cancelled, nullptr);
        }
        return nullptr;
    }

    void differs(sector_verdict& verdict, uint64_t at, const sector_expectation& e) {
        verdict.outcome = KR_SECTOR_DIFFERS;
        // A CRC that differs where no read can see: the sector's start names it.
        verdict.address = at == no_difference ? e.first : static_cast<uint32_t>(at);
    }

    kr_status_record* judge(const sector_expectation& e, sector_verdict& verdict) {
        const bool by_crc = e.whole && every_byte_counts(e);
        const uint32_t want = by_crc ? crc32(e.bytes) : 0;
        const comparison compare{e, unreadable_first_, unreadable_end_};
        const auto count = static_cast<uint32_t>(e.bytes.size());
        if (loader_ != nullptr) {
            if (by_crc && job_.use_loader_crc) {
                verdict.method = KR_CHECK_LOADER_CRC;
                uint32_t have = 0;
                if (kr_status_record* failed = loader_->crc(e.first, count, &have))
                    return failed;
                if (have == want) {
                    verdict.outcome = KR_SECTOR_MATCHES;
                    return nullptr;
                }
            } else {
                verdict.method = KR_CHECK_LOADER_READ_BACK;
            }
            // The loader's frames carry their own CRC: what it reads is what the flash holds.
            std::vector<uint8_t> have(count);
            if (kr_status_record* failed = loader_->read(e.first, count, have.data()))
                return failed;
            const uint64_t at = compare.first_difference(0, {have.data(), have.size()});
            if (at == no_difference && verdict.method == KR_CHECK_LOADER_READ_BACK)
                verdict.outcome = KR_SECTOR_MATCHES;
            else
                differs(verdict, at, e);
            return nullptr;
        }
        if (by_crc && has_rom_crc_ && job_.use_rom_crc) {
            verdict.method = KR_CHECK_ROM_CRC;
            uint32_t have = 0;
            if (kr_status_record* failed = rom_crc(e, &have))
                return failed;
            if (have == want) {
                verdict.outcome = KR_SECTOR_MATCHES;
                return nullptr;
            }
            uint64_t at = no_difference;
            if (kr_status_record* failed = read_back(e, compare, at, false))
                return failed;
            if (at == no_difference) {
                // Nothing a read sees differs: ask once more before the CRC's word stands.
                if (kr_status_record* failed = rom_crc(e, &have))
                    return failed;
                if (have == want) {
                    verdict.outcome = KR_SECTOR_MATCHES;
                    return nullptr;
                }
            }
            differs(verdict, at, e);
            return nullptr;
        }
        verdict.method = KR_CHECK_READ_BACK;
        uint64_t at = no_difference;
        if (kr_status_record* failed = read_back(e, compare, at, true))
            return failed;
        if (at == no_difference)
            verdict.outcome = KR_SECTOR_MATCHES;
        else
            differs(verdict, at, e);
        return nullptr;
    }

    kr_status_record* rom_crc(const sector_expectation& e, uint32_t* crc) {
        const uint32_t last = e.first + static_cast<uint32_t>(e.bytes.size()) - 1;
        int result = result_failed;
        for (int attempt = 0; attempt < crc_attempts && result != result_done; ++attempt)
            result = read_crc_range(s_, e.first, last, crc);
        if (result == result_done)
            return nullptr;
        char detail[64];
        std::snprintf(detail, sizeof detail, "(Failed to get crc for 0x%8.8lX to 0x%8.8lX)",
                      static_cast<unsigned long>(e.first), static_cast<unsigned long>(last));
        return report_error(error_failed, detail);
    }

    // Block by block through "R", skipping blocks where nothing counts. Binary reads carry no
    // checksum, so a difference is read once more before it stands.
    // With judging, the read-back is the sector's check: each block's event follows its read.
    kr_status_record* read_back(const sector_expectation& e, const comparison& compare,
                                uint64_t& at, bool judging) {
        uint8_t block[check_block_size];
        for (uint32_t offset = 0; offset < e.bytes.size(); offset += check_block_size) {
            const uint32_t n = std::min<uint32_t>(check_block_size,
                                                  static_cast<uint32_t>(e.bytes.size()) - offset);
            if (compare.counts_in(offset, n)) {
                const uint32_t first = e.first + offset;
                const int readings = job_.confirm_differences ? 2 : 1;
                for (int reading = 0; reading < readings; ++reading) {
                    const int result = read_with_retries(s_, first, first + n - 1, block);
                    if (result != 1)
                        return report_read_failure(result);
                    at = compare.first_difference(offset, {block, n});
                    if (at == no_difference)
                        break;
                }
                if (at != no_difference)
                    return nullptr;
            }
            if (judging) {
                if (kr_status_record* cancelled = blocks_done(e, offset + n))
                    return cancelled;
            }
        }
        return nullptr;
    }

    session& s_;
    const sector_check_job& job_;
    fast::checking_loader* loader_ = nullptr;
    uint64_t unreadable_first_ = 0;
    uint64_t unreadable_end_ = 0;
    bool has_rom_crc_ = false;
    size_t reported_ = 0; // the current sector's bytes whose events went out
};

} // namespace

kr_status_record* check_sectors(session& s, const sector_check_job& job) {
    return chain(s, job).run();
}

kr_status_record* report_flash_difference(uint32_t address) {
    char detail[32];
    std::snprintf(detail, sizeof detail, "(address 0x%8.8lX)", static_cast<unsigned long>(address));
    facts().has_address = true;
    facts().address = address;
    return report_error(error_verifying, detail);
}

} // namespace korrin
