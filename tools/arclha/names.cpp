/*
 * Matches the names a user typed against the entries of an open archive, and turns stored paths
 * into shown ones. SelectEntries looks literal names up through the library with FindByName, and
 * compares wildcards and bare names itself, one entry at a time. Its own comparisons all rest on
 * FoldedChars, so case and the two separators are treated alike in them. The outcome is a
 * Selection: a flag per entry, and the names that matched nothing.
 */
#include "names.h"

#include <cstring>
#include <unordered_map>

#ifdef _WIN32
#include <windows.h>
#endif

#include "messages.h"
#include "text.h"

namespace tool {
namespace {

// Bytes of the character at s: 2 for a lead byte of the ANSI code page followed by its
// second byte (Windows only; POSIX builds store single-byte names as given).
size_t CharLength(const char* s) {
#ifdef _WIN32
    // The test for zero keeps a stray lead byte at the end of a string from carrying the caller
    // past the terminator.
    if (IsDBCSLeadByte(BYTE(s[0])) && s[1] != 0) return 2;
#else
    (void)s;
#endif
    return 1;
}

// One character folded as the library folds it: A-Z as a-z, '/' as '\'.
std::string FoldedChar(const char* s, size_t length) {
    // A two-byte character is left alone, since its second byte can have the value of a letter or
    // a backslash without being one.
    if (length != 1) return std::string(s, length);
    char c = s[0];
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return std::string(1, c);
}

// Keeps one string per character, not per byte, so that '?' in MatchesPattern takes a whole
// two-byte character.
std::vector<std::string> FoldedChars(const std::string& text) {
    std::vector<std::string> chars;
    for (const char* p = text.c_str(); *p != 0;) {
        const size_t n = CharLength(p);
        chars.push_back(FoldedChar(p, n));
        p += n;
    }
    return chars;
}

std::string Folded(const std::string& text) {
    std::string out;
    for (const std::string& c : FoldedChars(text)) out += c;
    return out;
}

std::string WithBackslashes(std::string name) {
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    return name;
}

// A zero-terminated string class of one entry.
int32_t EntryString(ARCLHA_HANDLE handle, uint16_t index, int32_t infoClass, std::string* out) {
    uint16_t size = 0;
    char probe[1];
    // The first call passes a length of 0 and only asks for the size; the second fetches the text.
    int32_t r = ZipGetFileInfo(handle, nullptr, nullptr, index, infoClass, probe, 0, &size);
    if (r != ARCLHA_OK) return r;
    // The extra byte keeps the buffer from being empty at size 0, and widening first keeps 65535 +
    // 1 from wrapping.
    std::vector<char> text(size_t(size) + 1, 0);
    r = ZipGetFileInfo(handle, nullptr, nullptr, index, infoClass, text.data(), size, nullptr);
    if (r == ARCLHA_OK) out->assign(text.data(), strnlen(text.data(), size));
    return r;
}

}  // namespace

bool FindByName(ARCLHA_HANDLE handle, const std::string& name, uint16_t* index) {
    const std::string withBackslashes = WithBackslashes(name);
    // The name is tried as typed, then with backslashes: "a/b.txt" is looked up again as
    // "a\b.txt". A name without '/' gets one lookup.
    for (const std::string* candidate : {&name, &withBackslashes}) {
        uint8_t value[2] = {};
        if (ZipGetFileInfo(handle, candidate->c_str(), nullptr, 0, ARCLHA_FILE_INDEX, value,
                           sizeof value, nullptr) == ARCLHA_OK) {
            *index = uint16_t(value[0] | (value[1] << 8));
            return true;
        }
        if (withBackslashes == name) break;
    }
    return false;
}

std::string ShownPath(const std::string& stored) {
#ifdef _WIN32
    return stored;
#else
    std::string shown = stored;
    for (char& c : shown) {
        if (c == '\\') c = '/';
    }
    return shown;
#endif
}

std::string QuotedEntry(const std::string& stored) {
    return Quoted(ShownPath(stored));
}

// The parts are joined without adding a separator. On failure the path may hold the directory
// alone, so use it only after ARCLHA_OK.
int32_t EntryPath(ARCLHA_HANDLE handle, uint16_t index, std::string* path) {
    std::string name;
    int32_t r = EntryString(handle, index, ARCLHA_FILE_DIRECTORY, path);
    if (r == ARCLHA_OK) r = EntryString(handle, index, ARCLHA_FILE_NAME, &name);
    *path += name;
    return r;
}

bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

bool MatchesPattern(const std::string& pattern, const std::string& text) {
    const std::vector<std::string> p = FoldedChars(pattern);
    const std::vector<std::string> t = FoldedChars(text);
    // Greedy with one step back to the last '*': linear in practice, never exponential.
    size_t pi = 0;
    size_t ti = 0;
    size_t star = std::string::npos;
    size_t resume = 0;
    while (ti < t.size()) {
        // A '*' in the pattern is kept out of the plain comparison, or it would be used up by a
        // '*' in the text and lose its meaning.
        if (pi < p.size() && (p[pi] == "?" || (p[pi] != "*" && p[pi] == t[ti]))) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == "*") {
            star = pi++;
            resume = ti;
        } else if (star != std::string::npos) {
            // Lets the last '*' take one more character and tries again. For "*.TXT" and "a.b.txt"
            // the first dot fails at 'b', resume moves on to 3, and the rest matches from the
            // second dot.
            pi = star + 1;
            ti = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == "*") ++pi;
    return pi == p.size();
}

int32_t SelectEntries(ARCLHA_HANDLE handle, uint16_t count, const std::vector<std::string>& names,
                      bool bareNames, Selection* out) {
    // Without names every entry is wanted. There is one flag per entry, so callers may index it
    // with any number below count.
    out->wanted.assign(count, names.empty() ? 1 : 0);
    out->unmatched.clear();
    std::vector<uint8_t> used(names.size(), 0);
    std::vector<size_t> patterns;
    // Literal names by their folded form, for the match by name alone in the loop.
    std::unordered_map<std::string, std::vector<size_t>> bare;
    for (size_t n = 0; n < names.size(); ++n) {
        uint16_t index = 0;
        if (HasWildcard(names[n])) {
            patterns.push_back(n);
        } else {
            // The check against count protects the write to wanted on the next line.
            if (FindByName(handle, names[n], &index) && index < count) {
                out->wanted[index] = 1;
                used[n] = 1;
            }
            // x and e take the name of an entry in a folder too, also when it names an
            // entry at the top as well.
            if (bareNames) bare[Folded(names[n])].push_back(n);
        }
    }
    // Skipped when there are only literal names and no bare matching, as the lookups above have
    // then settled everything.
    if (!patterns.empty() || !bare.empty()) {
        for (uint16_t i = 0; i < count; ++i) {
            std::string name;
            std::string directory;
            int32_t r = EntryString(handle, i, ARCLHA_FILE_NAME, &name);
            if (r == ARCLHA_OK) r = EntryString(handle, i, ARCLHA_FILE_DIRECTORY, &directory);
            // Leaves the selection half filled, so it must not be used after an error.
            if (r != ARCLHA_OK) return r;
            if (auto found = bare.find(Folded(name)); found != bare.end()) {
                out->wanted[i] = 1;
                // Names that fold alike share a key: "A.TXT" and "a.txt" are both marked as used
                // by one entry.
                for (size_t n : found->second) used[n] = 1;
            }
            // Goes through all patterns even when the entry is already wanted; otherwise a second
            // pattern matching the same entry would be reported as unmatched.
            for (size_t n : patterns) {
                if (MatchesPattern(names[n], directory + name) ||
                    (bareNames && MatchesPattern(names[n], name))) {
                    out->wanted[i] = 1;
                    used[n] = 1;
                }
            }
        }
    }
    for (size_t n = 0; n < names.size(); ++n) {
        if (!used[n]) out->unmatched.push_back(names[n]);
    }
    return ARCLHA_OK;
}

}  // namespace tool
