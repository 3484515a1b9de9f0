// The image functions a host calls without a connection (include/KorrinImage.h).
#include "KorrinImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "devices/catalogue.h"
#include "files/hex_reader.h"
#include "files/hex_writer.h"
#include "files/selected_images.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/crc32.h"
#include "operations/program.h"
#include "operations/program_checksums.h"

namespace {

using namespace korrin;

kr_status_record* contents_steps(session& s, const program_request& request, uint8_t* flash,
                                 uint32_t flash_size, uint8_t* ram, uint32_t ram_size) {
    const flash_window window = selected_flash_window(s.target);
    const device_record& device = device_of(s.target);
    const uint64_t ram_length =
        device.ram_end >= device.ram_start ? uint64_t{device.ram_end} - device.ram_start + 1 : 0;
    if ((flash != nullptr && flash_size < window.length) ||
        (ram != nullptr && ram_size < ram_length)) {
        return report_error(error_invalid_value, nullptr);
    }
    job_images images{s.ram, {}, false, false};
    const step_result step = build_job_images(s, request, images);
    if (step.code != 1) {
        return report_error(step.code, step.detail);
    }
    const std::span<const uint8_t> flash_bytes = flash_image_bytes(images.flash);
    const std::span<const uint8_t> ram_bytes = ram_image_bytes(s.ram);
    if (flash != nullptr) {
        std::copy(flash_bytes.begin(), flash_bytes.end(), flash);
    }
    if (ram != nullptr) {
        std::copy(ram_bytes.begin(), ram_bytes.end(), ram);
    }
    ram_data_span span{0, 0};
    const bool ram_data = ram_image_data_span(s.ram, span);
    const bool flash_data = std::any_of(flash_bytes.begin(), flash_bytes.end(),
                                        [](uint8_t b) { return b != blank_byte; });
    kr_status_record* record = report_success();
    put_result_u32(0, window.first);
    put_result_u32(4, window.length);
    put_result_u32(8, ram_data ? static_cast<uint32_t>(span.first) : 0);
    put_result_u32(12,
                   ram_data ? static_cast<uint32_t>(std::min<uint64_t>(span.end, UINT32_MAX)) : 0);
    record->result_data[16] = flash_data ? 1 : 0;
    record->result_data[17] = images.checksum_stored ? 1 : 0;
    const uint32_t offset = bank_of(s.target).checksum_offset;
    if (flash_bytes.size() >= vector_table_bytes && uint64_t{offset} + 4 <= vector_table_bytes) {
        put_result_u32(20, vector_checksum(flash_bytes, offset));
    }
    return record;
}

// The segments of a HEX file's data records: a record that starts where the last one ended
// extends its segment.
struct hex_segments {
    struct run {
        uint32_t address;
        uint32_t length;
    };
    std::vector<run> runs;
    std::vector<uint8_t> data;

    void take(const scanned_data_record& record) {
        if (record.count == 0) {
            return;
        }
        const auto count = static_cast<uint32_t>(record.count);
        if (runs.empty() ||
            uint64_t{runs.back().address} + runs.back().length != uint64_t{record.first}) {
            runs.push_back({record.first, 0});
        }
        runs.back().length += count;
        for (int k = 0; k < record.count; ++k) {
            data.push_back(hex_record_byte(record, k));
        }
    }
};

kr_status_record* refuse_hex_file(const hex_problem& problem) {
    std::array<char, hex_detail_size> detail{};
    hex_problem_detail(problem, "Invalid Hex file", "Reselect the Hex file.", detail);
    kr_status_record* record = report_error(error_opening_hex, detail.data());
    const bool end_fault = problem.fault == hex_fault::no_end_record ||
                           problem.fault == hex_fault::no_records ||
                           problem.fault == hex_fault::unreadable;
    std::memset(record->result_data, 0, sizeof record->result_data);
    put_result_u32(0, end_fault ? 0 : problem.line);
    if (problem.fault == hex_fault::unreadable) {
        return record;
    }
    // The message ends with the fault and a full stop.
    std::array<char, hex_detail_size> fault{};
    hex_problem_text(problem, fault);
    const size_t message = strnlen(record->message, sizeof record->message);
    const size_t length = std::strlen(fault.data());
    if (message >= length + 1) {
        put_result_u32(4, static_cast<uint32_t>(message - 1 - length));
        put_result_u32(8, static_cast<uint32_t>(length));
    }
    return record;
}

kr_status_record* read_hex_steps(const char* path, kr_image_segment* segments, int segment_capacity,
                                 uint8_t* data, uint32_t data_capacity) {
    struct file_closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, file_closer> file(path != nullptr ? std::fopen(path, "r") : nullptr);
    if (!file) {
        return report_error(error_opening_hex, "Reselect the Hex file.");
    }
    hex_segments read;
    const hex_problem problem = hex_scan_stream(
        file.get(), [&read](const scanned_data_record& record) { read.take(record); });
    if (problem.fault != hex_fault::none) {
        return refuse_hex_file(problem);
    }
    const bool fits = segments != nullptr && data != nullptr &&
                      read.runs.size() <= static_cast<size_t>(std::max(segment_capacity, 0)) &&
                      read.data.size() <= data_capacity;
    if (fits) {
        size_t at = 0;
        for (size_t i = 0; i < read.runs.size(); ++i) {
            segments[i] = {read.runs[i].address, read.runs[i].length, data + at};
            at += read.runs[i].length;
        }
        std::copy(read.data.begin(), read.data.end(), data);
    }
    kr_status_record* record = report_success();
    record->status = fits ? 1 : 2;
    put_result_u32(0, static_cast<uint32_t>(read.runs.size()));
    put_result_u32(4, static_cast<uint32_t>(read.data.size()));
    return record;
}

// The text of the segments, record by record, with LF after each line.
std::string hex_text_of(const kr_image_segment* segments, int count) {
    constexpr uint32_t record_bytes = 32;
    std::string text;
    hex_record_text line;
    const auto put = [&text, &line](int length) {
        text.append(line.data(), static_cast<size_t>(length));
        text += '\n';
    };
    uint32_t upper = 0;
    for (int i = 0; i < count && segments != nullptr; ++i) {
        const kr_image_segment& segment = segments[i];
        if (segment.bytes == nullptr) {
            continue;
        }
        const uint64_t end = std::min<uint64_t>(uint64_t{segment.address} + segment.length,
                                                uint64_t{UINT32_MAX} + 1);
        for (uint64_t at = segment.address; at < end;) {
            const auto address = static_cast<uint32_t>(at);
            const uint64_t piece =
                std::min<uint64_t>({record_bytes, end - at, 0x10000 - (address & 0xFFFF)});
            if (address >> 16 != upper) {
                upper = address >> 16;
                put(hex_address_record(static_cast<uint16_t>(upper), line));
            }
            put(hex_data_record(address & 0xFFFF,
                                std::span<const uint8_t>(segment.bytes + (at - segment.address),
                                                         static_cast<size_t>(piece)),
                                line));
            at += piece;
        }
    }
    text += hex_end_of_file_record;
    text += '\n';
    return text;
}

template <class Steps> kr_status_record* guarded(const Steps& steps) {
    try {
        return steps();
    } catch (const std::bad_alloc&) {
        return report_error(error_no_memory, nullptr);
    } catch (...) {
        return report_error(error_general, nullptr);
    }
}

} // namespace

extern "C" kr_status_record* kr_image_layout(void) {
    const korrin::session& s = korrin::library_session();
    const korrin::flash_window window = korrin::selected_flash_window(s.target);
    const korrin::device_record& device = korrin::device_of(s.target);
    const uint32_t ram_length =
        device.ram_end >= device.ram_start ? device.ram_end - device.ram_start + 1 : 0;
    kr_status_record* record = korrin::report_success();
    korrin::put_result_u32(0, window.first);
    korrin::put_result_u32(4, window.length);
    korrin::put_result_u32(8, device.ram_start);
    korrin::put_result_u32(12, ram_length);
    return record;
}
KR_EXPORT_ALIAS(kr_image_layout)

extern "C" kr_status_record* kr_image_contents(const char* hex_file,
                                               const kr_image_segment* segments, int segment_count,
                                               const kr_production_task* tasks, int task_count,
                                               int add_adjusters, int use_fill, int fill_value,
                                               int options, uint8_t* flash, uint32_t flash_size,
                                               uint8_t* ram, uint32_t ram_size) {
    korrin::session& s = korrin::library_session();
    korrin::program_request request =
        korrin::base_request(hex_file, add_adjusters, use_fill, fill_value, options, nullptr, 0);
    request.task_count = task_count;
    request.tasks = tasks;
    if (segments != nullptr && segment_count > 0) {
        request.segments = {segments, static_cast<size_t>(segment_count)};
    }
    return guarded([&] {
        kr_status_record* record = contents_steps(s, request, flash, flash_size, ram, ram_size);
        korrin::release_ram_image(s.ram);
        return record;
    });
}
KR_EXPORT_ALIAS(kr_image_contents)

extern "C" kr_status_record* kr_image_read_hex(const char* path, kr_image_segment* segments,
                                               int segment_capacity, uint8_t* data,
                                               uint32_t data_capacity) {
    return guarded(
        [&] { return read_hex_steps(path, segments, segment_capacity, data, data_capacity); });
}
KR_EXPORT_ALIAS(kr_image_read_hex)

extern "C" kr_status_record* kr_image_write_hex(const kr_image_segment* segments, int segment_count,
                                                char* text, uint32_t capacity) {
    return guarded([&] {
        const std::string made = hex_text_of(segments, segment_count);
        const bool fits = text != nullptr && made.size() < capacity;
        if (fits) {
            std::copy(made.begin(), made.end(), text);
            text[made.size()] = '\0';
        }
        kr_status_record* record = korrin::report_success();
        record->status = fits ? 1 : 2;
        korrin::put_result_u32(0, static_cast<uint32_t>(made.size()));
        return record;
    });
}
KR_EXPORT_ALIAS(kr_image_write_hex)

extern "C" uint32_t kr_image_crc32(const uint8_t* bytes, uint32_t length, uint32_t crc) {
    if (bytes == nullptr) {
        return crc;
    }
    return korrin::crc32(std::span<const uint8_t>(bytes, length), crc);
}
KR_EXPORT_ALIAS(kr_image_crc32)
