// The data phases of "W" and "R": UUencoded blocks with checksums and RESEND, or raw bytes.
#include "chip_state.h"
#include "codec.h"
#include "commands.h"

#include <algorithm>
#include <numeric>

namespace sim {
namespace {

constexpr uint32_t lines_per_block = 20;
constexpr uint32_t block_bytes = lines_per_block * uu_line_bytes;

bool listed(const std::vector<uint64_t>& numbers, uint64_t n) {
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

uint32_t sum_of(std::span<const uint8_t> bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), 0u);
}

bool looks_like_checksum(std::string_view line) {
    // No UUencoded line is this short and made of digits only: its length character would
    // announce at least 16 bytes.
    uint32_t ignored;
    return parse_number(line, ignored);
}

void next_block(transfer& x) {
    x.block.clear();
    x.lines = 0;
    x.bad = false;
}

void block_event(chip& c, std::string_view direction, uint32_t address, uint32_t count,
                 uint32_t checksum, std::string_view result) {
    emit(c, "block",
         {text_field("direction", direction), number_field("address", address),
          number_field("count", count), number_field("checksum", checksum),
          text_field("result", result)});
}

void data_event(chip& c, std::string_view direction) {
    emit(c, "data",
         {text_field("direction", direction), number_field("address", c.xfer.address),
          number_field("count", c.xfer.count)});
}

void checksum_line(chip& c, std::string_view line) {
    transfer& x = c.xfer;
    uint32_t received = 0;
    bool ok = parse_number(line, received) && !x.bad && received == sum_of(x.block);
    if (c.resend_left > 0) {
        --c.resend_left;
        ok = false;
    }
    uint32_t address = x.address + x.done;
    block_event(c, "in", address, static_cast<uint32_t>(x.block.size()), received,
                ok ? "OK" : "RESEND");
    if (ok) {
        std::copy(x.block.begin(), x.block.end(),
                  span_in(c.mem, region_kind::ram, address, static_cast<uint32_t>(x.block.size())));
        x.done += static_cast<uint32_t>(x.block.size());
    }
    next_block(x);
    std::string answer = ok ? "OK" : "RESEND";
    if (listed(c.options.garble_block_answers, ++c.block_answers_sent))
        answer[0] = static_cast<char>(answer[0] ^ 0x5A);
    reply(c, answer);
    if (x.done >= x.count)
        c.state = mode::command;
}

void send_block(chip& c) {
    transfer& x = c.xfer;
    x.block_len = std::min(block_bytes, x.count - x.done);
    std::vector<uint8_t> bytes(x.block_len);
    bus_read(c.mem, x.address + x.done, bytes);
    for (uint32_t i = 0; i < x.block_len; i += uu_line_bytes) {
        uint32_t n = std::min(uu_line_bytes, x.block_len - i);
        reply_data_line(c, uu_encode_line(std::span(bytes).subspan(i, n)));
    }
    // The checksum is summed from memory again: bytes of the bootloader's own RAM have moved
    // on since their line went out.
    churn(c.mem);
    bus_read(c.mem, x.address + x.done, bytes);
    x.checksum = sum_of(bytes);
    const bool garbled = x.address + x.done >= c.options.garble_reads_from;
    reply_data_line(c, std::to_string(garbled ? x.checksum + 1 : x.checksum));
    c.state = mode::read_uu_answer;
}

} // namespace

bool binary_data(const chip& c) {
    return c.p->fam->transfer == data_phase::binary || c.options.probe_link;
}

void begin_write(chip& c, uint32_t address, uint32_t count) {
    c.xfer = {};
    c.xfer.address = address;
    c.xfer.count = count;
    if (count == 0)
        return;
    c.state = binary_data(c) ? mode::write_binary : mode::write_uu;
}

void write_uu_line(chip& c, std::string_view line) {
    transfer& x = c.xfer;
    uint32_t remaining = x.count - x.done - static_cast<uint32_t>(x.block.size());
    if (x.lines == lines_per_block || remaining == 0)
        return checksum_line(c, line);
    if (looks_like_checksum(line)) {
        // A checksum before the block is complete: the block fails and starts again.
        block_event(c, "in", x.address + x.done, static_cast<uint32_t>(x.block.size()), 0,
                    "RESEND");
        next_block(x);
        return reply(c, "RESEND");
    }
    uu_line decoded = uu_decode_line(line, remaining);
    x.block.insert(x.block.end(), decoded.bytes.begin(), decoded.bytes.end());
    x.bad = x.bad || !decoded.valid;
    ++x.lines;
    maybe_pause_after_data_line(c);
}

void write_binary_byte(chip& c, uint8_t byte) {
    transfer& x = c.xfer;
    const uint64_t number = ++c.write_bytes_received;
    if (listed(c.options.lose_write_bytes, number))
        return;
    if (listed(c.options.garble_write_bytes, number))
        byte ^= 0x5A;
    if (c.echo)
        send(c, std::string_view(reinterpret_cast<const char*>(&byte), 1));
    x.block.push_back(byte);
    if (x.block.size() < x.count)
        return;
    std::copy(x.block.begin(), x.block.end(), span_in(c.mem, region_kind::ram, x.address, x.count));
    data_event(c, "in");
    c.xfer = {};
    c.state = mode::command;
}

void begin_read(chip& c, uint32_t address, uint32_t count) {
    c.xfer = {};
    c.xfer.address = address;
    c.xfer.count = count;
    if (count == 0)
        return;
    if (!binary_data(c))
        return send_block(c);
    std::string bytes(count, '\0');
    bus_read(c.mem, address, std::span(reinterpret_cast<uint8_t*>(bytes.data()), count));
    for (char& byte : bytes) {
        if (listed(c.options.garble_read_bytes, ++c.read_bytes_sent))
            byte = static_cast<char>(byte ^ 0x5A);
    }
    send(c, bytes);
    data_event(c, "out");
}

void read_answer_line(chip& c, std::string_view line) {
    transfer& x = c.xfer;
    // Anything but RESEND lets the transfer go on, so a garbled "OK" costs no deadlock.
    bool resend = line == "RESEND";
    block_event(c, "out", x.address + x.done, x.block_len, x.checksum, resend ? "RESEND" : "OK");
    if (!resend)
        x.done += x.block_len;
    if (x.done < x.count)
        return send_block(c);
    c.xfer = {};
    c.state = mode::command;
}

void faim_byte(chip& c, uint8_t byte) {
    if (c.echo)
        send(c, std::string_view(reinterpret_cast<const char*>(&byte), 1));
    c.faim_bytes += static_cast<char>(byte);
    if (c.faim_bytes.size() < 4)
        return;
    std::copy(c.faim_bytes.begin(), c.faim_bytes.end(), c.mem.faim.begin() + 4 * c.faim_word);
    c.faim_bytes.clear();
    c.state = mode::command;
    reply_code(c, cmd_success);
}

} // namespace sim
