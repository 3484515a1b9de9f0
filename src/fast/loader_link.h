// Talking to the running loader over the library's transport: one request, one reply, with the
// resends that make a corrupted or dropped frame in either direction harmless.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fast/frame_codec.h"

namespace korrin {
struct transport_link;
}

namespace korrin::fast {

struct loader_link {
    transport_link* line = nullptr; // the connection the loader answers on
    uint32_t baud = 0;              // the rate the line runs at now
    uint32_t max_payload = 0;       // the largest payload a reply may carry
    uint8_t seq = 0;                // of the last request sent
    int attempts = 6;               // sends of one request before giving up
    uint32_t margin_ms = 250;       // added to the wire time of each exchange
};

enum class exchange_result { done, no_answer };

// Sends command with payload and waits for its reply (same sequence, command with bit 7 set):
// the request is sent again after a resend request, a broken or foreign reply, or silence past
// the wire time plus work_ms plus the margin. reply receives the reply's payload (its status
// word first). A new sequence number is used per call, the same one for its resends, so the
// loader can tell a resend of a flash write from a new one.
exchange_result exchange(loader_link& link, uint8_t command, const std::vector<uint8_t>& payload,
                         uint32_t work_ms, frame& reply);

// One attempt only, waiting wait_ms: the handshake's ping.
exchange_result exchange_once(loader_link& link, uint8_t command,
                              const std::vector<uint8_t>& payload, uint32_t wait_ms, frame& reply);

// The reply's status word (0 when the payload is too short to hold one).
uint32_t reply_status(const frame& reply);
uint32_t reply_word(const frame& reply, size_t index); // words after the status word

// Milliseconds count bytes take on the line at baud (8N1), rounded up.
uint32_t wire_ms(size_t count, uint32_t baud);

} // namespace korrin::fast
