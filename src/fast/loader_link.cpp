// Requests and replies with resends, over the library's link.
#include "fast/loader_link.h"

#include <algorithm>

#include "log/log.h"
#include "platform/clock.h"
#include "transport/link.h"

namespace korrin::fast {

namespace {

constexpr int poll_ms = 20;

// Restores the transport's time-outs however the exchange ends.
struct timeouts_guard {
    transport_link& line;
    int read_ms = 0;
    int write_ms = 0;
    explicit timeouts_guard(transport_link& l) : line(l) {
        line.get_timeouts(&read_ms, &write_ms);
        line.set_timeouts(poll_ms, std::max(write_ms, 1000));
    }
    ~timeouts_guard() { line.set_timeouts(read_ms, write_ms); }
    timeouts_guard(const timeouts_guard&) = delete;
    timeouts_guard& operator=(const timeouts_guard&) = delete;
};

enum class wait_result { reply, resend, silence };

wait_result await_reply(transport_link& line, uint8_t seq, uint8_t command, uint32_t wait_ms,
                        size_t max_payload, frame& reply) {
    frame_decoder decoder(max_payload);
    const uint64_t deadline = monotonic_ms() + wait_ms;
    uint8_t bytes[256];
    while (monotonic_ms() < deadline) {
        int got = 0;
        const int wanted = static_cast<int>(std::min(decoder.bytes_to_complete(), sizeof bytes));
        if (line.read_some(bytes, wanted, &got) == 0 && got == 0) {
            if (!line.is_open())
                return wait_result::silence;
        }
        for (int i = 0; i < got; ++i) {
            const frame_decoder::result r = decoder.feed(bytes[i]);
            if (r == frame_decoder::result::more)
                continue;
            const frame& f = decoder.last();
            if (r == frame_decoder::result::broken) {
                log_printf("fast: broken reply frame (seq %u)\n", f.seq);
                return wait_result::resend;
            }
            if (f.command == LOADER_RESEND) {
                log_printf("fast: the loader asks to resend (seq %u)\n", f.seq);
                return wait_result::resend;
            }
            if (f.seq == seq && f.command == (command | LOADER_REPLY_BIT)) {
                reply = f;
                return wait_result::reply;
            }
            // A late reply to an earlier request: not this one's.
            log_printf("fast: reply to seq %u command 0x%02X dropped\n", f.seq, f.command);
        }
    }
    return wait_result::silence;
}

exchange_result run(loader_link& link, uint8_t command, const std::vector<uint8_t>& payload,
                    uint32_t wait_ms, int attempts, frame& reply) {
    transport_link& line = *link.line;
    timeouts_guard guard(line);
    ++link.seq;
    const std::vector<uint8_t> request = encode_frame(link.seq, command, payload);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            // What is left of a broken exchange must not be read as the next one's reply.
            line.flush(0);
            log_printf("fast: resending command 0x%02X seq %u (attempt %d)\n", command, link.seq,
                       attempt + 1);
        }
        if (line.write_bytes(request.data(), static_cast<int>(request.size())) == 0)
            return exchange_result::no_answer;
        const wait_result waited =
            await_reply(line, link.seq, command, wait_ms, link.max_payload, reply);
        if (waited == wait_result::reply)
            return exchange_result::done;
    }
    return exchange_result::no_answer;
}

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
    if (bytes.size() < at + 4)
        return 0;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

} // namespace

uint32_t wire_ms(size_t count, uint32_t baud) {
    if (baud == 0)
        return 0;
    return static_cast<uint32_t>((uint64_t{count} * 10 * 1000 + baud - 1) / baud);
}

exchange_result exchange(loader_link& link, uint8_t command, const std::vector<uint8_t>& payload,
                         uint32_t work_ms, frame& reply) {
    const size_t frame_bytes = LOADER_HEADER_BYTES + LOADER_CRC_BYTES;
    const uint32_t wait = wire_ms(payload.size() + link.max_payload + 2 * frame_bytes, link.baud) +
                          work_ms + link.margin_ms;
    return run(link, command, payload, wait, link.attempts, reply);
}

exchange_result exchange_once(loader_link& link, uint8_t command,
                              const std::vector<uint8_t>& payload, uint32_t wait_ms, frame& reply) {
    return run(link, command, payload, wait_ms, 1, reply);
}

uint32_t reply_status(const frame& reply) {
    return word_at(reply.payload, 0);
}

uint32_t reply_word(const frame& reply, size_t index) {
    return word_at(reply.payload, 4 + 4 * index);
}

} // namespace korrin::fast
