// The recent list of the "-pm2-" decoder, stamped afresh: at the start of a stream, and
// whenever its stamps run out.
#include <cstring>

#include "codec/pm2_decoder_internal.h"

namespace arclha::pm2 {

void StartRecent(Pm2RecentList& list, const uint8_t* order) {
    std::memset(list.current, 0, sizeof list.current);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t t = 255 - i;  // the front gets the newest stamp
        list.byteOf[t] = order[i];
        list.stampOf[order[i]] = static_cast<uint16_t>(t);
    }
    for (uint32_t w = 0; w < 256 / 64; ++w) list.current[w] = ~uint64_t{0};
    list.next = 256;
}

void RestampRecent(Pm2RecentList& list) {
    uint8_t order[256];
    uint32_t n = 0;
    for (uint32_t w = (list.next + 63) / 64; w-- > 0 && n < 256;) {
        for (uint64_t bits = list.current[w]; bits != 0 && n < 256;) {
            const uint32_t high = 63 - static_cast<uint32_t>(std::countl_zero(bits));
            order[n++] = list.byteOf[w * 64 + high];
            bits &= ~(uint64_t{1} << high);
        }
    }
    StartRecent(list, order);
}

}  // namespace arclha::pm2
