/*
 * Leaves character stepping, lead-byte tests and comparison to Windows, which follows the ANSI
 * code page and the user's locale.
 */
#include "platform/win32/win32.h"

namespace arclha::platform {

const char* CharNext(const char* s) {
    return ::CharNextA(s);
}

const char* CharPrev(const char* start, const char* s) {
    return ::CharPrevA(start, s);
}

bool IsLeadByte(uint8_t byte) {
    return ::IsDBCSLeadByte(byte) != FALSE;
}

int CompareStringLocale(const char* a, const char* b) {
    return ::lstrcmpA(a, b);
}

}  // namespace arclha::platform
