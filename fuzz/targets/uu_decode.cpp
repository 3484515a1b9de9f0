// The UUencode line codec. Input: a byte count selector, an output size selector, then a line.
// The line is decoded into an output buffer of exactly the chosen size, so any write past it is
// seen; the first 45 bytes of the same input are encoded and decoded back.
// Properties: decoding produces at most the bytes asked for and room allows, and no more than
// the line's groups carry; encoding gives only the characters "!" to "`" and survives the round
// trip; an encoding that does not fit its buffer is refused.
#include <algorithm>
#include <string_view>
#include <vector>

#include "fuzz_harness.h"
#include "isp/uu_codec.h"

using namespace korrin_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const int n = static_cast<int8_t>(in.u8()); // negative counts included
    const size_t room = in.u8() % 64;
    const auto rest = in.rest();
    const std::string_view line(reinterpret_cast<const char*>(rest.data()), rest.size());

    std::vector<uint8_t> out(room);
    const int produced = korrin::uu_decode_line(out, n, line);
    const size_t text_length = std::min(line.find('\0'), line.size());
    const size_t carried = text_length > 0 ? 3 * ((text_length - 1) / 4) : 0;
    if (produced < 0 || produced > std::max(n, 0) || static_cast<size_t>(produced) > room ||
        static_cast<size_t>(produced) > carried)
        fuzz_fail("uu_decode_line produced more than it may");
    korrin::uu_line_byte_count(line);

    const auto bytes = rest.first(std::min<size_t>(rest.size(), korrin::uu_bytes_per_line));
    const size_t encoded_length = 1 + 4 * ((bytes.size() + 2) / 3);
    std::vector<char> encoded(encoded_length + 1);
    if (korrin::uu_encode_line(bytes, encoded) != static_cast<int>(encoded_length) ||
        encoded[encoded_length] != '\0')
        fuzz_fail("uu_encode_line did not fill a buffer of the right size");
    for (size_t i = 0; i < encoded_length; ++i)
        if (encoded[i] < '!' || encoded[i] > '`')
            fuzz_fail("uu_encode_line wrote a character outside \"!\" to \"`\"");
    std::vector<uint8_t> back(bytes.size());
    const std::string_view encoded_text(encoded.data(), encoded_length);
    if (korrin::uu_line_byte_count(encoded_text) != static_cast<int>(bytes.size()) ||
        korrin::uu_decode_line(back, static_cast<int>(bytes.size()), encoded_text) !=
            static_cast<int>(bytes.size()) ||
        !std::equal(back.begin(), back.end(), bytes.begin()))
        fuzz_fail("UUencode round trip changed the bytes");

    std::vector<char> short_buffer(encoded_length);
    if (korrin::uu_encode_line(bytes, short_buffer) != 0)
        fuzz_fail("uu_encode_line accepted a buffer without room for the NUL");
    return 0;
}
