// Windows-style paths onto the host's: drive letters through the drive table, backslashes
// as separators.
#include <cctype>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform::posix {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Appends `rest` (separators turned into "/") to the folder already in `out`.
bool AppendRest(const char* rest, HostPath* out) {
    size_t len = strlen(out->text);
    while (*rest != 0 && IsSeparator(*rest)) ++rest;
    if (*rest != 0 && (len == 0 || out->text[len - 1] != '/')) {
        if (len + 1 >= sizeof out->text) return false;
        out->text[len++] = '/';
    }
    for (; *rest != 0; ++rest) {
        if (len + 1 >= sizeof out->text) return false;
        out->text[len++] = *rest == '\\' ? '/' : *rest;
    }
    out->text[len] = 0;
    return true;
}

}  // namespace

bool ResolvePath(const char* path, bool limitLength, HostPath* out) {
    out->text[0] = 0;
    if (path == nullptr || path[0] == 0) {
        SetLastError(kErrPathNotFound);
        return false;
    }
    if (limitLength && strlen(path) > kMaxPathChars) {
        SetLastError(kErrFilenameExcedRange);
        return false;
    }
    char letter = 0;
    const char* rest = path;
    if (isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        letter = path[0];
        rest = path + 2;  // "X:rel" is taken as relative to the drive's root
    } else if (path[0] == '\\' && path[1] != '\\') {
        letter = CurrentDriveLetter();  // rooted on the current drive
        rest = path + 1;
    }
    bool fits;
    if (letter != 0) {
        if (!DriveFolder(letter, out->text, sizeof out->text)) {
            SetLastError(kErrPathNotFound);
            return false;
        }
        fits = AppendRest(rest, out);
    } else {
        size_t len = 0;
        for (; path[len] != 0 && len + 1 < sizeof out->text; ++len) {
            out->text[len] = path[len] == '\\' ? '/' : path[len];
        }
        out->text[len] = 0;
        fits = path[len] == 0;
    }
    if (!fits) {
        SetLastError(kErrFilenameExcedRange);
        return false;
    }
    return true;
}

}  // namespace arclha::platform::posix
