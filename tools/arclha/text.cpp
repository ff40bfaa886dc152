/*
 * Turns raw archive values into short display strings. The functions are independent of each other
 * and keep no state of their own. Values outside the expected range are still shown in some form,
 * as hex, '?' or the plain number, where the format allows it.
 */
#include "text.h"

#include <cstdio>
#include <ctime>

namespace tool {
namespace {

// Four characters and the terminator fill the buffer exactly.
void AppendEscaped(std::string& out, unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
}

}  // namespace

std::string EscapeName(const char* name) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    for (; *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            AppendEscaped(out, *p);
        } else if (*p == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
            // U+009B, stored as C2 9B, comes out as \xc2\x9b. Reading p[1] stays within the
            // string, since at worst it is the terminator.
            AppendEscaped(out, p[0]);
            AppendEscaped(out, p[1]);
            ++p;
        } else {
            out += char(*p);
        }
    }
    return out;
}

// Year since 1980 in the top 7 bits, then 4 bits of month and 5 of day: 0x5A6E gives 2025-03-14.
// Nothing is validated, so 0 gives 1980-00-00.
std::string FormatDosDate(uint16_t dosDate) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (dosDate >> 9),
                  unsigned(dosDate >> 5) & 15u, unsigned(dosDate) & 31u);
    return text;
}

// Seconds are stored halved in the low 5 bits: 0x6DBD gives 13:45:58.
std::string FormatDosTime(uint16_t dosTime) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(dosTime >> 11),
                  unsigned(dosTime >> 5) & 63u, (unsigned(dosTime) & 31u) * 2);
    return text;
}

std::string FormatUnixTime(uint32_t unixTime) {
    const std::time_t when = std::time_t(unixTime);
    // The result may point to storage shared with other calls, so it is formatted at once and not
    // kept.
    const std::tm* local = std::localtime(&when);
    if (local == nullptr) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0) return {};
    return text;
}

std::string OsName(uint8_t osId) {
    // The identifiers LHA writers put in the header's OS byte.
    static const struct {
        char id;
        const char* name;
    } kSystems[] = {
        {'M', "MS-DOS"}, {'2', "OS/2"},  {'9', "OS-9"},  {'K', "OS/68K"}, {'3', "OS/386"},
        {'H', "Human"},  {'U', "Unix"},  {'C', "CP/M"},  {'F', "FLEX"},   {'m', "Mac"},
        {'R', "Runser"}, {'T', "Towns"}, {'X', "XOSK"},  {'w', "Win95"},  {'W', "WinNT"},
        {'J', "Java"},   {'A', "Amiga"}, {'a', "Atari"},
    };
    if (osId == 0) return "-";
    // Case matters: 'M' is MS-DOS but 'm' is Mac.
    for (const auto& system : kSystems) {
        if (uint8_t(system.id) == osId) return system.name;
    }
    char text[8];
    if (osId >= 0x20 && osId < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", char(osId));
    } else {
        std::snprintf(text, sizeof text, "0x%02x", unsigned(osId));
    }
    return text;
}

// Spaces also become '?'. An empty identifier gives five of them, the length of "-lh5-".
std::string MethodName(const std::string& methodId) {
    std::string name = methodId;
    for (char& c : name)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return name.empty() ? std::string(5, '?') : name;
}

std::string FormatAttributes(uint16_t attributes) {
    static const char kLetters[] = "RHSVDA";
    std::string text;
    // Bit 0 comes first: 0x0121 gives "R----A", and the rest is added below as "+0100".
    for (int bit = 0; bit < 6; ++bit) text += (attributes >> bit) & 1 ? kLetters[bit] : '-';
    const unsigned others = attributes & ~0x3Fu;
    if (others != 0) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "+%04x", others);
        text += hex;
    }
    return text;
}

std::string FormatRatio(uint64_t packed, uint64_t original) {
    if (original == 0) return "-";
    char text[32];
    // Computed in double, so a large packed size times 100 cannot wrap. Data that grew when packed
    // shows more than 100%.
    std::snprintf(text, sizeof text, "%.1f%%", double(packed) * 100.0 / double(original));
    return text;
}

}  // namespace tool
