// Sending a completed image to the device: flash in copy blocks from the top of the window down,
// then the RAM image's data span in chunks that never run across a 4 KB boundary in one transfer.
// Blocks and chunks that hold only blank bytes are not sent.
#include <algorithm>
#include <span>

#include "devices/catalogue.h"
#include "files/ram_image.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/command.h"
#include "isp/memory_transfer.h"
#include "isp/sector_commands.h"
#include "log/log.h"
#include "operations/program.h"

namespace korrin {

namespace {

constexpr int unlock_attempts = 6;
constexpr uint32_t ram_boundary = 4096;
// The top of RAM stays the bootloader's: IAP's 32 bytes and the command handler's stack below
// them (UM10360 §32.3.2.7: at most 256 bytes), with room to spare.
constexpr uint32_t bootloader_top_reserve = 0x300;

bool all_blank(std::span<const uint8_t> bytes, uint8_t blank) {
    return std::all_of(bytes.begin(), bytes.end(), [blank](uint8_t b) { return b == blank; });
}

// Every failure of a transfer ends the operation; one that is not a communication failure is
// the device refusing the data.
step_result transfer_failed(int result) {
    if (result == result_comm_failed) {
        return {result_comm_failed, transmit_receive_detail};
    }
    return {result_failed, "(programming - failed to send data to the device)"};
}

step_result write_ram_span(session& s, uint32_t address, std::span<const uint8_t> bytes) {
    const int result =
        write_memory(s, address, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    return result == result_done ? step_done : transfer_failed(result);
}

} // namespace

uint32_t flash_block_size(const session& s, uint64_t window_length) {
    const device_record& device = device_of(s.target);
    const uint32_t largest = device.largest_copy_size;
    if (!s.large_copies || largest <= device.copy_block_size || window_length % largest != 0) {
        return device.copy_block_size;
    }
    const uint64_t ram_top = uint64_t{device.ram_end} + 1;
    const uint64_t buffer_end = uint64_t{work_buffer_address(device)} + largest;
    return buffer_end + bootloader_top_reserve <= ram_top ? largest : device.copy_block_size;
}

step_result write_flash_blocks(session& s, const program_request& request,
                               const flash_image& flash) {
    const std::span<const uint8_t> bytes = flash_image_bytes(flash);
    const uint32_t block = flash_block_size(s, bytes.size());
    if (bytes.empty() || block == 0) {
        return step_done;
    }
    // Any other failure of unlock shows in the block writes that follow.
    if (unlock_with_retries(s, unlock_attempts) == result_failed) {
        return {result_failed, "(hex file prologue)"};
    }
    const size_t blocks = (bytes.size() + block - 1) / block;
    for (size_t k = blocks; k-- > 0;) {
        const size_t offset = k * block;
        const auto data = bytes.subspan(offset, std::min<size_t>(block, bytes.size() - offset));
        if (all_blank(data, blank_byte)) {
            continue;
        }
        const int result = write_memory(s, flash.first + static_cast<uint32_t>(offset), data.data(),
                                        static_cast<uint32_t>(data.size()), 1);
        if (result != result_done) {
            return transfer_failed(result);
        }
        if (!progress_goes_on(request, progress_programmed, static_cast<intptr_t>(offset))) {
            return {error_cancelled, nullptr};
        }
    }
    return step_done;
}

step_result write_ram_chunks(session& s, const program_request& request, uint32_t& end) {
    end = 0;
    const device_record& device = device_of(s.target);
    const std::span<const uint8_t> image = ram_image_bytes(s.ram);
    ram_data_span span{};
    if (!ram_image_data_span(s.ram, span)) {
        return step_done;
    }
    const uint64_t ram_first = s.ram.first;
    const uint64_t ram_end = ram_first + image.size(); // one past the last RAM address
    const uint64_t chunk_size =
        device.ram_chunk_size != 0 ? device.ram_chunk_size : write_block_ram;

    for (uint64_t a = span.first; a < std::min(span.end, ram_end); a += chunk_size) {
        const uint64_t n = std::min({chunk_size, ram_end - a, span.end - a});
        const auto chunk = image.subspan(a - ram_first, n);
        if (all_blank(chunk, blank_byte)) {
            continue;
        }
        const uint64_t split = ram_boundary - a % ram_boundary;
        if (split < n) {
            log_line(log_message, "Programming crosses boundary, splitting into two steps");
            step_result written = write_ram_span(s, static_cast<uint32_t>(a), chunk.first(split));
            if (written.code == 1) {
                written = write_ram_span(s, static_cast<uint32_t>(a + split), chunk.subspan(split));
            }
            if (written.code != 1) {
                return written;
            }
        } else {
            const step_result written = write_ram_span(s, static_cast<uint32_t>(a), chunk);
            if (written.code != 1) {
                return written;
            }
        }
        if (!progress_goes_on(request, progress_programmed, static_cast<intptr_t>(a))) {
            return {error_cancelled, nullptr};
        }
    }
    end = static_cast<uint32_t>(span.end);
    return step_done;
}

} // namespace korrin
