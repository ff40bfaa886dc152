// Entry names as the user types them and as the library compares them: '*' and '?'
// patterns, case folded for single-byte letters only, '\' and '/' alike, and on Windows the
// double-byte characters of the ANSI code page taken whole. Also how names are shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arclha.h"

namespace tool {

// The stored path as the user reads it: '/' between its parts on POSIX builds (the library
// stores '\'), unchanged on Windows.
std::string ShownPath(const std::string& stored);
// ShownPath, escaped and in quotes, as every entry name in a message.
std::string QuotedEntry(const std::string& stored);

// The index of the entry stored under name (read with '/' as '\' too), through the
// library's lookup. False when there is none.
bool FindByName(ARCLHA_HANDLE handle, const std::string& name, uint16_t* index);

// The stored path (directory and name) of entry index; 0 or the library's code.
int32_t EntryPath(ARCLHA_HANDLE handle, uint16_t index, std::string* path);

// True for a name with '*' or '?' in it.
bool HasWildcard(const std::string& name);
// True when the pattern ('*' any run, also of separators; '?' one character) matches the
// whole text, compared as the library compares names.
bool MatchesPattern(const std::string& pattern, const std::string& text);

// The entries that names ask for. Literal names are looked up through the library's
// by-name calls (with '/' read as '\'); patterns are matched in one loop over the entries.
// With bareNames a name also matches an entry by its name alone, without the directory.
struct Selection {
    std::vector<uint8_t> wanted;         // per entry index, 1 when asked for
    std::vector<std::string> unmatched;  // the names that match no entry, in given order
};

// Every entry when names is empty. 0 or the library's code.
int32_t SelectEntries(ARCLHA_HANDLE handle, uint16_t count, const std::vector<std::string>& names,
                      bool bareNames, Selection* out);

}  // namespace tool
