#include "fuzz_peer.h"

#include <algorithm>
#include <cstring>

namespace korrin_fuzz {

void fuzz_peer::load(std::span<const uint8_t> bytes, bool echo) {
    segments_.assign(1, std::string{});
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c != '|') {
            segments_.back() += c;
        } else if (i + 1 < bytes.size() && bytes[i + 1] == '|') {
            segments_.back() += c;
            ++i;
        } else {
            segments_.emplace_back();
        }
    }
    pending_.clear();
    next_ = 0;
    echo_ = echo;
    armed_ = true;
    write_limit = -1;
    binary_link = false;
}

bool fuzz_peer::host_wrote(const uint8_t* data, size_t count) {
    if (write_limit == 0)
        return false;
    if (write_limit > 0)
        --write_limit;
    if (echo_)
        pending_.append(reinterpret_cast<const char*>(data), count);
    armed_ = true;
    return true;
}

size_t fuzz_peer::take(uint8_t* buf, size_t count) {
    if (pending_.size() < count && armed_ && next_ < segments_.size()) {
        pending_ += segments_[next_++];
        armed_ = false;
    }
    const size_t n = std::min(count, pending_.size());
    std::memcpy(buf, pending_.data(), n);
    pending_.erase(0, n);
    return n;
}

fuzz_peer& peer() {
    static fuzz_peer instance;
    return instance;
}

} // namespace korrin_fuzz
