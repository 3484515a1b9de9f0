// Programming, verifying and reading through the loader.
#include "fast/fast_operations.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "devices/catalogue.h"
#include "files/selected_images.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/vector_mapping.h"
#include "log/log.h"
#include "operations/progress.h"

namespace korrin::fast {

namespace {

constexpr uint32_t write_work_ms = 100; // an IAP copy of a block, with room to spare
constexpr uint32_t crc_work_ms = 200;   // the CRC of a 32 KB sector on a 12 MHz part
constexpr const char* stopped_detail = "(fast path: the loader stopped answering)";

bool all_blank(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == blank_byte; });
}

std::vector<uint8_t> request_of(uint32_t address, uint32_t count) {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(address >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    return out;
}

void log_refusal(const char* what, uint32_t address, uint32_t status) {
    log_printf("fast: %s at 0x%08lX refused: status %lu, IAP code %lu\n", what,
               static_cast<unsigned long>(address), static_cast<unsigned long>(status & 0xFF),
               static_cast<unsigned long>((status >> 8) & 0xFF));
}

// A block of one byte value goes as FILL: the loader makes it without its bytes on the line.
bool one_value_block(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes[0]; });
}

// FILL's count and value after the address already in payload's first word.
void fill_request(std::vector<uint8_t>& payload, uint32_t count, uint8_t value) {
    for (int i = 0; i < 4; ++i) {
        payload[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(count >> (8 * i));
        payload[static_cast<size_t>(8 + i)] = i == 0 ? value : 0;
    }
}

// The largest size IAP copy takes that fits in what is left of the window.
uint32_t piece_size(uint32_t block, uint32_t left) {
    for (uint32_t size : {4096u, 1024u, 512u, 256u}) {
        if (size <= block && size <= left)
            return size;
    }
    return 0;
}

step_result write_blocks(session& s, loader_session& loader, const program_request& request,
                         const flash_image& flash) {
    const std::span<const uint8_t> bytes = flash_image_bytes(flash);
    const uint32_t copy_block = device_of(s.target).copy_block_size;
    const uint32_t block = loader.block_size();
    const size_t blocks = (bytes.size() + block - 1) / block;
    std::vector<uint8_t> payload;
    // From the top down, as the bootloader's path does: the vectors and the checksum go last.
    for (size_t k = blocks; k-- > 0;) {
        const uint32_t offset = static_cast<uint32_t>(k * block);
        const uint32_t size = piece_size(block, static_cast<uint32_t>(bytes.size()) - offset);
        if (size == 0)
            return {result_failed, "(programming - failed to send data to the device)"};
        const auto data = bytes.subspan(offset, size);
        if (all_blank(data))
            continue;
        const uint32_t address = flash.first + offset;
        const bool one_value = one_value_block(data);
        // Sized once and filled in place: a growing insert would bring the standard library's
        // move-iterator machinery, and with it an exported symbol, into the library.
        payload.resize(one_value ? 12 : 4 + data.size());
        for (int i = 0; i < 4; ++i)
            payload[static_cast<size_t>(i)] = static_cast<uint8_t>(address >> (8 * i));
        if (one_value)
            fill_request(payload, size, data[0]);
        else
            std::memcpy(payload.data() + 4, data.data(), data.size());
        frame reply;
        if (exchange(loader.link(), one_value ? LOADER_CMD_FILL : LOADER_CMD_WRITE, payload,
                     write_work_ms, reply) != exchange_result::done) {
            // Ended, and the bootloader brought back when it can be.
            loader.fail(result_comm_failed, stopped_detail);
            return {loader.error_code(), loader.error_detail()};
        }
        if (reply_status(reply) != LOADER_OK) {
            log_refusal("write", address, reply_status(reply));
            return {result_failed, "(programming - failed to send data to the device)"};
        }
        for (uint32_t at = offset; at < offset + size; at += copy_block) {
            if (all_blank(bytes.subspan(at, std::min<size_t>(copy_block, offset + size - at))))
                continue;
            if (!progress_goes_on(request, progress_programmed, static_cast<intptr_t>(at)))
                return {error_cancelled, nullptr};
        }
    }
    return step_done;
}

// Reads count bytes at address through the loader into out, in blocks.
int read_through(loader_session& loader, uint32_t address, uint32_t count, uint8_t* out) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(loader.block_size(), count - done);
        frame reply;
        if (exchange(loader.link(), LOADER_CMD_READ, request_of(address + done, n), 0, reply) !=
            exchange_result::done)
            return result_comm_failed;
        if (reply_status(reply) != LOADER_OK || reply.payload.size() != 4 + size_t{n}) {
            log_refusal("read", address + done, reply_status(reply));
            return result_failed;
        }
        std::memcpy(out + done, reply.payload.data() + 4, n);
        done += n;
    }
    return 1;
}

bool range_inside(const target_choice& target, uint32_t start, uint32_t end) {
    const device_record& device = device_of(target);
    const flash_window window = selected_flash_window(target);
    const bool in_flash = window.length != 0 && start >= window.first &&
                          uint64_t{end} < uint64_t{window.first} + window.length;
    const bool in_ram = start >= device.ram_start && end <= device.ram_end;
    return in_flash || in_ram;
}

// Null when every pair is a non-empty range wholly in flash or wholly in RAM.
kr_status_record* refuse_ranges(const target_choice& target, std::span<const uint32_t> ranges) {
    for (size_t i = 0; 2 * i + 1 < ranges.size(); ++i) {
        const uint64_t end = uint64_t{ranges[2 * i]} + ranges[2 * i + 1];
        if (ranges[2 * i + 1] == 0 || end > UINT32_MAX + uint64_t{1} ||
            !range_inside(target, ranges[2 * i], static_cast<uint32_t>(end - 1)))
            return report_error(error_invalid_value, "(a range is not all flash or RAM)");
    }
    return nullptr;
}

// Starts the loader for an operation with a fallback: false when the bootloader's path is to be
// taken instead; true otherwise, with *failed set when the loader could not start.
bool started_or_failed(operation_loader& loader, kr_status_record** failed) {
    switch (loader.start()) {
    case loader_session::outcome::rom_path:
        return false;
    case loader_session::outcome::failed:
        *failed = report_error(loader->error_code(), loader->error_detail());
        return true;
    case loader_session::outcome::running:
        break;
    }
    return true;
}

// Ends the loader's run, or keeps it for the next call: nullptr, or the failure when the line
// did not come back.
kr_status_record* finished(operation_loader& loader) {
    if (loader.keep())
        return nullptr;
    return report_error(error_communication, "(fast path: the loader did not hand the line back)");
}

} // namespace

step_result write_flash_blocks_either(session& s, const program_request& request,
                                      const flash_image& flash) {
    if (!s.fast.enabled)
        return write_flash_blocks(s, request, flash);
    operation_loader loader(s);
    switch (loader.start()) {
    case loader_session::outcome::rom_path:
        return write_flash_blocks(s, request, flash);
    case loader_session::outcome::failed:
        return {loader->error_code(), loader->error_detail()};
    case loader_session::outcome::running:
        break;
    }
    const step_result written = write_blocks(s, *loader, request, flash);
    // A failed write ends the loader with the operation; a held one stays for the check.
    if (written.code != 1)
        return written;
    if (!loader.keep()) {
        name_failure(KR_FAILURE_UNRESPONSIVE);
        return {error_failed, "(fast path: the loader ended, but the bootloader answers neither "
                              "commands nor \"?\" after it: reset the part into its bootloader)"};
    }
    return written;
}

bool checking_loader::start(kr_status_record** failed) {
    *failed = nullptr;
    return started_or_failed(loader_, failed);
}

kr_status_record* checking_loader::crc(uint32_t address, uint32_t count, uint32_t* crc) {
    frame reply;
    if (exchange(loader_->link(), LOADER_CMD_CRC, request_of(address, count), crc_work_ms, reply) !=
        exchange_result::done) {
        loader_->fail(result_comm_failed, stopped_detail);
        return report_transfer_failure(result_comm_failed);
    }
    if (reply_status(reply) != LOADER_OK) {
        log_refusal("CRC", address, reply_status(reply));
        return report_transfer_failure(result_failed, "(fast path: CRC refused)");
    }
    *crc = reply_word(reply, 0);
    return nullptr;
}

kr_status_record* checking_loader::read(uint32_t address, uint32_t count, uint8_t* out) {
    const int result = read_through(*loader_, address, count, out);
    if (result == 1)
        return nullptr;
    if (result == result_comm_failed)
        loader_->fail(result_comm_failed, stopped_detail);
    return report_transfer_failure(result, "(fast path: read refused)");
}

kr_status_record* checking_loader::finish() {
    return finished(loader_);
}

namespace {

// kr_fast_crc and kr_fast_read_ranges: each range by one step of the loader, in one start of it.
template <class Step>
bool each_range(session& s, std::span<const uint32_t> ranges, progress_event event,
                kr_progress_callback progress, intptr_t user, kr_status_record** failed,
                const Step& step) {
    *failed = nullptr;
    if (!s.fast.enabled)
        return false;
    if ((*failed = refuse_ranges(s.target, ranges)) != nullptr)
        return true;
    checking_loader loader(s);
    if (!loader.start(failed))
        return false;
    if (*failed != nullptr)
        return true;
    for (size_t i = 0; 2 * i + 1 < ranges.size(); ++i) {
        const uint32_t address = ranges[2 * i];
        if ((*failed = step(loader, i, address, ranges[2 * i + 1])) != nullptr)
            return true;
        if (!progress_goes_on(progress, event, address, 0, user)) {
            *failed = report_error(error_cancelled, nullptr);
            return true;
        }
    }
    *failed = loader.finish();
    return true;
}

} // namespace

bool crc_of_ranges(session& s, std::span<const uint32_t> ranges, uint32_t* crcs,
                   kr_progress_callback progress, intptr_t user, kr_status_record** failed) {
    return each_range(s, ranges, progress_verified, progress, user, failed,
                      [&](checking_loader& loader, size_t i, uint32_t address, uint32_t count) {
                          return loader.crc(address, count, &crcs[i]);
                      });
}

bool read_of_ranges(session& s, std::span<const uint32_t> ranges, uint8_t* out,
                    kr_progress_callback progress, intptr_t user, kr_status_record** failed) {
    return each_range(s, ranges, progress_read, progress, user, failed,
                      [&](checking_loader& loader, size_t, uint32_t address, uint32_t count) {
                          kr_status_record* failed_read = loader.read(address, count, out);
                          out += count;
                          return failed_read;
                      });
}

range_reader::range_reader(session& s, uint32_t start, uint32_t end)
    : s_(s), loader_(s), end_(end) {
    if (!s.fast.enabled)
        return;
    if (!range_inside(s.target, start, end)) {
        note_path(s.fast, path_taken::rom,
                  "the range is not all flash or RAM; it is read by the "
                  "bootloader");
        return;
    }
    fast_ = loader_.start() == loader_session::outcome::running;
}

range_reader::~range_reader() {
    if (fast_)
        loader_.keep();
}

int range_reader::read(uint32_t first, uint32_t last, uint8_t* out) {
    if (!fast_)
        return read_memory_mapped(s_, first, last, out);
    for (uint32_t a = first;; ++a) {
        if (a < cache_first_ || a - cache_first_ >= cache_.size()) {
            const uint32_t n = static_cast<uint32_t>(
                std::min<uint64_t>(loader_->block_size(), uint64_t{end_} - a + 1));
            cache_.assign(n, 0);
            cache_first_ = a;
            const int result = read_through(*loader_, a, n, cache_.data());
            if (result != 1) {
                cache_.clear();
                fast_ = false; // ended with the read that failed
                if (result == result_comm_failed)
                    loader_->fail(result_comm_failed, stopped_detail);
                return result;
            }
        }
        out[a - first] = cache_[a - cache_first_];
        if (a == last)
            return 1;
    }
}

} // namespace korrin::fast
