// The loader's frames on the host side: building a request and picking replies out of the bytes
// the line delivers. The frame layout is firmware/loader/loader_protocol.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../../firmware/loader/loader_protocol.h"
#include "isp/crc32.h"

namespace korrin::fast {

using korrin::crc32;

// A whole frame: sync, header, payload, CRC.
std::vector<uint8_t> encode_frame(uint8_t seq, uint8_t command,
                                  const std::vector<uint8_t>& payload);

struct frame {
    uint8_t seq = 0;
    uint8_t command = 0;
    std::vector<uint8_t> payload;
};

// Takes the line's bytes one at a time. A frame whose header checks but whose CRC does not comes
// out as broken, with its sequence and command, so the caller can ask again; bytes that never
// form a checked header are skipped.
class frame_decoder {
public:
    enum class result { more, complete, broken };

    explicit frame_decoder(size_t max_payload) : max_payload_(max_payload) {}
    result feed(uint8_t byte);
    // The last complete or broken frame (for broken: seq and command only).
    const frame& last() const { return frame_; }
    // The fewest bytes that can end the frame under way (a whole frame without payload when
    // none is): a reader that asks for no more returns as soon as a frame is complete and
    // leaves what follows it on the line.
    size_t bytes_to_complete() const;
    void reset();

private:
    enum class state { sync_a, sync_b, header, payload, crc };
    result restart(result r);

    size_t max_payload_;
    state state_ = state::sync_a;
    uint8_t header_[5] = {};
    size_t have_ = 0;
    size_t length_ = 0;
    uint32_t crc_ = 0;
    frame frame_;
};

} // namespace korrin::fast
