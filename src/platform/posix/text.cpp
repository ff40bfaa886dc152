// Character stepping in the ANSI code page and the locale's string order.
#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

namespace {

std::atomic<uint32_t> gCodePage{1252};

bool DoubleByte() {
    return gCodePage.load(std::memory_order_relaxed) == 932;
}

// Primary weight of a byte, case folded: controls, blanks and punctuation first, then
// digits, then letters, then the bytes above 0x7F.
int PrimaryWeight(uint8_t c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c >= 0x80) return 0x300 + c;
    if (c >= 'a' && c <= 'z') return 0x200 + c;
    if (c >= '0' && c <= '9') return 0x100 + c;
    return c;
}

// Case weight: lower case before upper case.
int CaseWeight(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? 1 : 0;
}

template <typename Weight>
int ComparePass(const uint8_t* a, const uint8_t* b, Weight weight) {
    for (;; ++a, ++b) {
        if (*a == 0 || *b == 0) return (*a != 0) - (*b != 0);
        int d = weight(*a) - weight(*b);
        if (d != 0) return d < 0 ? -1 : 1;
    }
}

}  // namespace

bool IsLeadByte(uint8_t byte) {
    return DoubleByte() && ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC));
}

const char* CharNext(const char* s) {
    if (*s == 0) return s;
    // A lead byte before the terminating zero stands alone.
    if (IsLeadByte(static_cast<uint8_t>(*s)) && s[1] != 0) return s + 2;
    return s + 1;
}

const char* CharPrev(const char* start, const char* s) {
    if (s <= start) return start;
    if (!DoubleByte()) return s - 1;
    // A trail byte looks like any other byte: only a walk from the start finds where the
    // character before `s` begins.
    const char* p = start;
    while (*p != 0) {
        const char* next = CharNext(p);
        if (next >= s) break;
        p = next;
    }
    return p;
}

// An ASCII model of lstrcmpA's word order: the strings are first compared with case
// folded and punctuation < digits < letters, then (when equal so far) lower case before
// upper case, then byte by byte. Windows' special weights for "-" and "'" and its
// placement of accented letters beside their base letters are not modelled.
int CompareStringLocale(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
    const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
    int r = ComparePass(x, y, PrimaryWeight);
    if (r == 0) r = ComparePass(x, y, CaseWeight);
    if (r == 0) r = ComparePass(x, y, [](uint8_t c) { return static_cast<int>(c); });
    return r;
}

}  // namespace arclha::platform

#ifdef ARCLHA_TEST_HOOKS
namespace arclha::platform::testing {

void SetCodePage(uint32_t codePage) {
    gCodePage.store(codePage == 932 ? 932 : 1252);
}

}  // namespace arclha::platform::testing
#endif
