// String routines for entry names and file paths. Only "\" and ":" separate path parts
// ("/" is an ordinary character); walking goes by characters of the ANSI code page, so the
// second byte of a double-byte character is never taken for a separator.
#pragma once

#include <cstdint>

namespace arclha {

constexpr int kDirectoryRoom = 256;  // SplitPath's directory out: 255 characters + zero
constexpr int kShortNameLength = 12;

// Whole strings when count is -1; case-insensitive for A-Z only when ignoreCase is set.
int CompareNames(const char* a, const char* b, int32_t count, bool ignoreCase);
// The n-th character before the terminating zero (n < 1: the terminating zero).
const char* CharFromEnd(const char* s, int32_t n);
char* CharFromEnd(char* s, int32_t n);
// The first byte of s that occurs in set, or null.
const char* FindAnyOf(const char* s, const char* set);
// Adds "\" to a non-empty string that does not end in one. The caller provides the room.
void AppendBackslash(char* s);
// Splits a path into its directory part (separator kept, at most 255 characters) and its
// name (at most 259, or 12 with shortName); either output may be null.
void SplitPath(const char* path, char* directoryOut, char* nameOut, bool shortName);
// Where the last component of a file path of the system begins: after its last "\", "/"
// or ":" (the separators the system takes), within [path, end), or the whole string when
// end is null.
const char* LastPathComponent(const char* path, const char* end = nullptr);
// The backslash that starts the path below its root, or null.
const char* FindPathRoot(const char* path);
// 1 when the path is not a valid DOS 8.3 path. The string is changed while the call runs
// and restored before it returns.
int IsLongName(char* path);
// 1 for letters (also those of the upper half of Latin-1) and digits.
int IsNameChar(uint8_t byte);

}  // namespace arclha
