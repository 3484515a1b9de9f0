// Encoding and decoding the loader's frames.
#include "fast/frame_codec.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace korrin::fast {

namespace {

uint8_t header_check(const uint8_t* four) {
    return static_cast<uint8_t>(0xFF - ((four[0] + four[1] + four[2] + four[3]) & 0xFF));
}

} // namespace

std::vector<uint8_t> encode_frame(uint8_t seq, uint8_t command,
                                  const std::vector<uint8_t>& payload) {
    const size_t length = payload.size();
    std::vector<uint8_t> out(LOADER_HEADER_BYTES + length + LOADER_CRC_BYTES);
    out[0] = LOADER_SYNC_A;
    out[1] = LOADER_SYNC_B;
    out[2] = seq;
    out[3] = command;
    out[4] = static_cast<uint8_t>(length);
    out[5] = static_cast<uint8_t>(length >> 8);
    out[6] = header_check(&out[2]);
    std::copy(payload.begin(), payload.end(), out.begin() + LOADER_HEADER_BYTES);
    const uint32_t crc =
        crc32(std::span<const uint8_t>(out.data() + 2, LOADER_HEADER_BYTES - 2 + length));
    for (size_t i = 0; i < 4; ++i)
        out[LOADER_HEADER_BYTES + length + i] = static_cast<uint8_t>(crc >> (8 * i));
    return out;
}

void frame_decoder::reset() {
    state_ = state::sync_a;
    have_ = 0;
}

frame_decoder::result frame_decoder::restart(result r) {
    reset();
    return r;
}

size_t frame_decoder::bytes_to_complete() const {
    switch (state_) {
    case state::sync_a:
        return LOADER_HEADER_BYTES + LOADER_CRC_BYTES;
    case state::sync_b:
        return LOADER_HEADER_BYTES - 1 + LOADER_CRC_BYTES;
    case state::header:
        return sizeof header_ - have_ + LOADER_CRC_BYTES;
    case state::payload:
        return length_ - frame_.payload.size() + LOADER_CRC_BYTES;
    case state::crc:
        return LOADER_CRC_BYTES - have_;
    }
    return 1;
}

frame_decoder::result frame_decoder::feed(uint8_t byte) {
    switch (state_) {
    case state::sync_a:
        if (byte == LOADER_SYNC_A)
            state_ = state::sync_b;
        return result::more;
    case state::sync_b:
        if (byte == LOADER_SYNC_B) {
            state_ = state::header;
            have_ = 0;
        } else if (byte != LOADER_SYNC_A) {
            state_ = state::sync_a;
        }
        return result::more;
    case state::header:
        header_[have_++] = byte;
        if (have_ < sizeof header_)
            return result::more;
        if (((header_[0] + header_[1] + header_[2] + header_[3] + header_[4]) & 0xFF) != 0xFF) {
            // Not a header after all: look for the next sync in what the header held.
            uint8_t held[sizeof header_];
            std::copy(std::begin(header_), std::end(header_), held);
            reset();
            for (uint8_t b : held)
                feed(b); // five bytes cannot complete a frame
            return result::more;
        }
        frame_.seq = header_[0];
        frame_.command = header_[1];
        frame_.payload.clear();
        length_ = header_[2] | static_cast<size_t>(header_[3]) << 8;
        if (length_ > max_payload_)
            return restart(result::broken);
        crc_ = crc32(std::span(header_, sizeof header_));
        have_ = 0;
        state_ = length_ == 0 ? state::crc : state::payload;
        return result::more;
    case state::payload:
        frame_.payload.push_back(byte);
        if (frame_.payload.size() == length_) {
            crc_ =
                crc32(std::span<const uint8_t>(frame_.payload.data(), frame_.payload.size()), crc_);
            state_ = state::crc;
            have_ = 0;
        }
        return result::more;
    case state::crc:
        header_[have_++] = byte;
        if (have_ < 4)
            return result::more;
        {
            const uint32_t sent = header_[0] | header_[1] << 8 | header_[2] << 16 |
                                  static_cast<uint32_t>(header_[3]) << 24;
            return restart(sent == crc_ ? result::complete : result::broken);
        }
    }
    return result::more;
}

} // namespace korrin::fast
