// The host side of the loader's frames: what encode_frame builds the decoder takes back whole;
// a frame damaged anywhere is never handed out as complete, one whose header still checks is
// reported broken (so the host asks again), and the next good frame is found after any junk.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "fast/frame_codec.h"

namespace {

using korrin::fast::crc32;
using korrin::fast::encode_frame;
using korrin::fast::frame_decoder;
using result = frame_decoder::result;

constexpr size_t max_payload = 64;

struct outcome {
    int complete = 0;
    int broken = 0;
    std::vector<std::vector<uint8_t>> payloads;
};

outcome feed_all(const std::vector<uint8_t>& bytes) {
    frame_decoder decoder(max_payload);
    outcome out;
    for (uint8_t b : bytes) {
        const result r = decoder.feed(b);
        if (r == result::complete) {
            ++out.complete;
            out.payloads.push_back(decoder.last().payload);
        } else if (r == result::broken) {
            ++out.broken;
        }
    }
    return out;
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LoaderFrameCodec, CrcIsZlibsAndAFrameCarriesItOverHeaderAndPayload) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(text), 0xCBF43926u);
    const std::vector<uint8_t> payload = {0x5A, 0xA5, 0x00, 0xFF};
    const std::vector<uint8_t> f = encode_frame(7, LOADER_CMD_WRITE, payload);
    ASSERT_EQ(f.size(), LOADER_HEADER_BYTES + payload.size() + LOADER_CRC_BYTES);
    EXPECT_EQ(f[0], LOADER_SYNC_A);
    EXPECT_EQ(f[1], LOADER_SYNC_B);
    EXPECT_EQ((f[2] + f[3] + f[4] + f[5] + f[6]) & 0xFF, 0xFF);
    const uint32_t crc = crc32(std::span(f).subspan(2, f.size() - 6));
    EXPECT_EQ(f[f.size() - 4] | f[f.size() - 3] << 8 | f[f.size() - 2] << 16 |
                  static_cast<uint32_t>(f[f.size() - 1]) << 24,
              crc);
}

TEST(LoaderFrameCodec, DecodesWhatItEncodesAfterJunkAndSyncBytesInThePayload) {
    const std::vector<uint8_t> payload = {0x5A, 0x5A, 0xA5, 0x01, 0x02};
    const std::vector<uint8_t> f = encode_frame(3, LOADER_CMD_READ | LOADER_REPLY_BIT, payload);
    const outcome out = feed_all(join({0x00, 0x5A, 0x13, 0x5A, 0x5A}, join(f, f)));
    EXPECT_EQ(out.broken, 0);
    ASSERT_EQ(out.complete, 2);
    EXPECT_EQ(out.payloads[0], payload);
    frame_decoder decoder(max_payload);
    for (uint8_t b : f)
        decoder.feed(b);
    EXPECT_EQ(decoder.last().seq, 3);
    EXPECT_EQ(decoder.last().command, LOADER_CMD_READ | LOADER_REPLY_BIT);
}

TEST(LoaderFrameCodec, ADamagedFrameIsNeverCompleteAndTheNextGoodOneIsFound) {
    const std::vector<uint8_t> payload(40, 0x33);
    const std::vector<uint8_t> good = encode_frame(9, LOADER_CMD_WRITE, payload);
    struct damage {
        const char* name;
        std::function<std::vector<uint8_t>(std::vector<uint8_t>)> apply;
        bool reported; // a broken frame the host is told of; else skipped unseen
    };
    const damage cases[] = {
        {"payload bit",
         [](auto f) {
             f[LOADER_HEADER_BYTES + 5] ^= 0x01;
             return f;
         },
         true},
        {"CRC byte",
         [](auto f) {
             f[f.size() - 1] ^= 0x80;
             return f;
         },
         true},
        {"sequence byte",
         [](auto f) {
             f[2] ^= 0x01;
             return f;
         },
         false},
        {"length byte",
         [](auto f) {
             f[4] ^= 0x02;
             return f;
         },
         false},
        {"a payload byte dropped",
         [](auto f) {
             f.erase(f.begin() + LOADER_HEADER_BYTES + 3);
             return f;
         },
         true},
        {"cut in the header",
         [](auto f) {
             f.resize(5);
             return f;
         },
         false},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.name);
        // The damaged frame, then a whole one: the decoder may take bytes of the second to
        // finish the first, but it must come out of it and report at most one good frame.
        const outcome out = feed_all(join(join(d.apply(good), good), good));
        EXPECT_GE(out.complete, 1);
        EXPECT_LE(out.complete, 2);
        for (const auto& p : out.payloads)
            EXPECT_EQ(p, payload);
        if (d.reported) {
            EXPECT_GE(out.broken, 1);
        }
    }
}

TEST(LoaderFrameCodec, ALengthBeyondTheLargestPayloadIsBrokenWithoutWaitingForIt) {
    const std::vector<uint8_t> big(max_payload + 1, 0x00);
    const std::vector<uint8_t> f = encode_frame(1, LOADER_CMD_READ | LOADER_REPLY_BIT, big);
    frame_decoder decoder(max_payload);
    result r = result::more;
    size_t used = 0;
    while (r == result::more && used < f.size())
        r = decoder.feed(f[used++]);
    EXPECT_EQ(r, result::broken);
    EXPECT_EQ(used, size_t{LOADER_HEADER_BYTES});
}

} // namespace

// A reader that asks the decoder how much to read next takes a frame in a few reads and stops
// at its last byte, whatever came before it: the reply is handed on the moment it is whole and
// nothing behind it is read.
TEST(LoaderFrameCodec, ReadingWhatCompletesTheFrameStopsAtItsLastByte) {
    const std::vector<uint8_t> payloads[] = {{}, {0x5A}, std::vector<uint8_t>(max_payload, 0xA5)};
    const std::vector<uint8_t> junk_before[] = {{}, {0x00, 0x5A}, {0x5A, 0xA5, 0x01}};
    for (const auto& payload : payloads) {
        for (const auto& junk : junk_before) {
            const std::vector<uint8_t> f = encode_frame(9, LOADER_CMD_READ, payload);
            const std::vector<uint8_t> line = join(join(junk, f), encode_frame(10, 0, {}));
            frame_decoder decoder(max_payload);
            size_t taken = 0;
            bool complete = false;
            while (!complete && taken < line.size()) {
                const size_t want = decoder.bytes_to_complete();
                ASSERT_GT(want, 0u);
                for (size_t i = 0; i < want && !complete && taken < line.size(); ++i) {
                    complete = decoder.feed(line[taken++]) == result::complete;
                    // Asked for no more than that, the read ends at the frame's end.
                    EXPECT_TRUE(!complete || i + 1 == want);
                }
            }
            EXPECT_TRUE(complete);
            EXPECT_EQ(taken, junk.size() + f.size());
            EXPECT_EQ(decoder.last().payload, payload);
        }
    }
}
