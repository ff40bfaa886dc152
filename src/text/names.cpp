// Name and path routines. Separators are found by stepping through characters of the ANSI
// code page, so that a double-byte character whose second byte is 0x5C ("\") is never
// taken for one.
#include "text/names.h"

#include <array>
#include <cstring>

#include "platform/platform.h"

namespace arclha {
namespace {

constexpr size_t kDirectoryChars = kDirectoryRoom - 1;
constexpr size_t kNameChars = 259;

uint8_t FoldCase(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? uint8_t(c + ('a' - 'A')) : c;
}

bool IsSeparator(const char* p) {
    return *p == '\\' || *p == ':';
}

// The first "\" character at or after p, or null.
const char* FindBackslash(const char* p) {
    for (; *p != 0; p = platform::CharNext(p)) {
        if (*p == '\\') return p;
    }
    return nullptr;
}

// Copies at most `limit` bytes of [from, to) and a terminating zero, cut at a character
// boundary so that no half of a double-byte character is left at the end.
void CopyCut(const char* from, const char* to, size_t limit, char* out) {
    const char* end = from;
    while (end < to) {
        const char* next = platform::CharNext(end);
        if (next > to || size_t(next - from) > limit) break;
        end = next;
    }
    memcpy(out, from, size_t(end - from));
    out[end - from] = 0;
}

constexpr std::array<uint8_t, 256> MakeNameCharTable() {
    std::array<uint8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = 1;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = 1;
    for (int c = 0xC0; c <= 0xFF; ++c) table[c] = 1;
    table[0xD7] = 0;  // multiplication sign
    table[0xF7] = 0;  // division sign
    return table;
}

constexpr std::array<uint8_t, 256> kNameCharTable = MakeNameCharTable();

// One 8.3 path component [p, end): 1 when it cannot be a DOS name.
int IsLongComponent(const char* p, const char* end) {
    const char* dot = static_cast<const char*>(memchr(p, '.', size_t(end - p)));
    if (dot == nullptr) return end - p > 8 ? 1 : 0;
    if (dot - p > 8 || end - dot > 4) return 1;
    return memchr(dot + 1, '.', size_t(end - dot - 1)) != nullptr ? 1 : 0;
}

}  // namespace

int CompareNames(const char* a, const char* b, int32_t count, bool ignoreCase) {
    const auto* x = reinterpret_cast<const uint8_t*>(a);
    const auto* y = reinterpret_cast<const uint8_t*>(b);
    // Only single-byte characters fold: the second byte of a double-byte character is part
    // of that character, and "A" there must not equal "a". Up to the first difference both
    // strings are alike, so one flag tracks both.
    bool trail = false;
    for (int64_t i = 0; count < 0 || i < count; ++i) {
        uint8_t cx = x[i];
        uint8_t cy = y[i];
        if (ignoreCase && !trail) {
            cx = FoldCase(cx);
            cy = FoldCase(cy);
        }
        if (cx != cy) return int(cx) - int(cy);
        if (cx == 0) return 0;
        trail = !trail && ignoreCase && platform::IsLeadByte(x[i]);
    }
    return 0;
}

const char* CharFromEnd(const char* s, int32_t n) {
    const char* p = s + strlen(s);
    for (int32_t i = 0; i < n && p != s; ++i) p = platform::CharPrev(s, p);
    return p;
}

char* CharFromEnd(char* s, int32_t n) {
    return const_cast<char*>(CharFromEnd(static_cast<const char*>(s), n));
}

const char* FindAnyOf(const char* s, const char* set) {
    return strpbrk(s, set);
}

void AppendBackslash(char* s) {
    if (*s == 0) return;
    char* last = CharFromEnd(s, 1);
    if (*last == '\\') return;
    char* end = last + strlen(last);
    end[0] = '\\';
    end[1] = 0;
}

void SplitPath(const char* path, char* directoryOut, char* nameOut, bool shortName) {
    const char* end = path + strlen(path);
    const char* split = end;
    // "\\server" alone: all of it is the directory.
    const bool serverOnly = path[0] == '\\' && path[1] == '\\' && FindPathRoot(path) == nullptr &&
                            FindBackslash(path + 2) == nullptr;
    if (!serverOnly) {
        // The last separator and whether the characters after it are all dots.
        const char* separator = nullptr;
        bool onlyDots = true;
        for (const char* p = path; *p != 0; p = platform::CharNext(p)) {
            if (IsSeparator(p)) {
                separator = p;
                onlyDots = true;
            } else if (*p != '.') {
                onlyDots = false;
            }
        }
        const char* tail = separator != nullptr ? separator + 1 : path;
        if (!onlyDots && tail != end) split = tail;
    }
    if (directoryOut != nullptr) CopyCut(path, split, kDirectoryChars, directoryOut);
    if (nameOut != nullptr) CopyCut(split, end, shortName ? kShortNameLength : kNameChars, nameOut);
}

const char* LastPathComponent(const char* path, const char* end) {
    const char* last = path;
    for (const char* s = path; end != nullptr ? s < end : *s != 0; s = platform::CharNext(s))
        if (*s == '\\' || *s == '/' || *s == ':') last = s + 1;
    return last;
}

const char* FindPathRoot(const char* path) {
    if (path[0] == '\\' && path[1] == '\\') {
        int backslashes = 0;
        for (const char* p = path; *p != 0; p = platform::CharNext(p)) {
            if (*p == '\\' && ++backslashes == 4) return p;
        }
        return nullptr;
    }
    if (path[0] == '\\') return path;
    for (const char* p = path; *p != 0; p = platform::CharNext(p)) {
        if (*p == ':') return p[1] == '\\' ? p + 1 : nullptr;
    }
    return nullptr;
}

int IsLongName(char* path) {
    if (FindAnyOf(path, "+,;=[] ") != nullptr) return 1;
    const char* p = path;
    for (const char* q = path; *q != 0; q = platform::CharNext(q)) {
        if (*q == ':') {
            p = q + 1;
            break;
        }
    }
    while (*p != 0) {
        const char* backslash = FindBackslash(p);
        const char* end = backslash != nullptr ? backslash : p + strlen(p);
        if (IsLongComponent(p, end) != 0) return 1;
        if (backslash == nullptr) break;
        p = backslash + 1;
    }
    return 0;
}

int IsNameChar(uint8_t byte) {
    return kNameCharTable[byte];
}

}  // namespace arclha
