// LHA headers of every level (0 to 3) as other programs write them, built byte by byte from
// the format apart from the library: any extended headers in any order, the OS byte, the
// level-0 extension area and level-1 extra bytes, the OS-9/68k level-2 size two bytes short.
// And entries made of such headers, as the tests of packing take them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract_test_support.h"

namespace stored_header {

using Bytes = std::vector<uint8_t>;

struct Extension {
    uint8_t type;
    Bytes data;  // a header CRC (type 0) is computed, whatever it holds here
};

struct Header {
    int level = 2;
    std::string method = "-lh5-";
    uint32_t packed = 0;
    uint32_t original = 0;
    uint32_t time = 0;  // levels 0 and 1: DOS date << 16 | DOS time; levels 2 and 3: Unix
    uint8_t attributes = 0x20;
    std::string nameField;  // levels 0 and 1
    uint16_t crc = 0;
    uint8_t os = 'U';
    Bytes area;                         // level 0: extension area; level 1: extra bytes
    std::vector<Extension> extensions;  // levels 1 to 3, in order (a level-2 name is one)
    int shortBy = 0;                    // level 2: the size field counts so many bytes less
};

inline void PutLe(Bytes& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

inline uint16_t Crc16(const Bytes& b) {
    uint16_t crc = 0;
    for (uint8_t byte : b) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

inline Extension Ext(uint8_t type, const Bytes& data) {
    return {type, data};
}
inline Extension Ext(uint8_t type, const std::string& text) {
    return {type, Bytes(text.begin(), text.end())};
}
inline Bytes Le(uint64_t v, int bytes) {
    Bytes b(size_t(bytes), 0);
    PutLe(b, 0, v, bytes);
    return b;
}

// The Unix extended headers of LHa for UNIX: permissions, group and user ids, the group and
// user names, the time.
inline std::vector<Extension> UnixExtensions(uint16_t mode, uint16_t uid, uint16_t gid,
                                             const std::string& user, const std::string& group,
                                             uint32_t unixTime) {
    Bytes ids = Le(gid, 2);
    const Bytes u = Le(uid, 2);
    ids.insert(ids.end(), u.begin(), u.end());
    return {Ext(0x50, Le(mode, 2)), Ext(0x51, ids), Ext(0x52, group), Ext(0x53, user),
            Ext(0x54, Le(unixTime, 4))};
}

inline Bytes Build(const Header& h) {
    const int sizeBytes = h.level == 3 ? 4 : 2;
    // The chain: each extended header is its type, its data and the next one's size.
    Bytes chain;
    std::vector<size_t> crcAt;
    for (const Extension& e : h.extensions) {
        const size_t start = chain.size();
        chain.push_back(e.type);
        if (e.type == 0) {
            crcAt.push_back(start + 1);
            chain.insert(chain.end(), 2, 0);
        } else {
            chain.insert(chain.end(), e.data.begin(), e.data.end());
        }
        chain.insert(chain.end(), size_t(sizeBytes), 0);
    }
    // The first size field, then the sizes each header ends with.
    std::vector<uint64_t> sizes;
    for (const Extension& e : h.extensions)
        sizes.push_back(1 + (e.type == 0 ? 2 : e.data.size()) + size_t(sizeBytes));
    Bytes out;
    size_t chainAt = 0;
    auto common = [&](Bytes& b) {
        for (int i = 0; i < 5; ++i) b[2 + size_t(i)] = uint8_t(h.method[size_t(i)]);
        PutLe(b, 11, h.original, 4);
        PutLe(b, 15, h.time, 4);
        b[19] = h.attributes;
        b[20] = uint8_t(h.level);
    };
    if (h.level <= 1) {
        // S, the first byte, counts what follows the first two: up to the area at level 0,
        // up to and with the first extended-header size at level 1.
        const size_t n = h.nameField.size();
        const size_t total = 24 + n + (h.level == 1 ? 3 : 0) + h.area.size();
        out.assign(total, 0);
        common(out);
        uint64_t chainTotal = 0;
        for (uint64_t s : sizes) chainTotal += s;
        PutLe(out, 7, h.packed + (h.level == 1 ? chainTotal : 0), 4);
        out[0] = uint8_t(total - 2);
        out[21] = uint8_t(n);
        for (size_t i = 0; i < n; ++i) out[22 + i] = uint8_t(h.nameField[i]);
        PutLe(out, 22 + n, h.crc, 2);
        size_t at = 24 + n;
        if (h.level == 1) out[at++] = h.os;
        for (uint8_t byte : h.area) out[at++] = byte;
        if (h.level == 1) PutLe(out, total - 2, sizes.empty() ? 0 : sizes[0], 2);
        uint8_t sum = 0;
        for (size_t i = 2; i < total; ++i) sum = uint8_t(sum + out[i]);
        out[1] = sum;
        chainAt = out.size();
    } else {
        const size_t base = h.level == 2 ? 24 : 28;
        out.assign(base + size_t(sizeBytes), 0);
        common(out);
        PutLe(out, 7, h.packed, 4);
        PutLe(out, 21, h.crc, 2);
        out[23] = h.os;
        PutLe(out, base, sizes.empty() ? 0 : sizes[0], sizeBytes);
        chainAt = out.size();
    }
    // Each header's last size field holds the next one's size.
    size_t end = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        end += size_t(sizes[i]);
        PutLe(chain, end - size_t(sizeBytes), i + 1 < sizes.size() ? sizes[i + 1] : 0, sizeBytes);
    }
    out.insert(out.end(), chain.begin(), chain.end());
    if (h.level == 2) PutLe(out, 0, out.size() - size_t(h.shortBy), 2);
    if (h.level == 3) {
        PutLe(out, 0, 4, 2);
        PutLe(out, 24, out.size(), 4);
    }
    const uint16_t crc = Crc16(out);
    for (size_t at : crcAt) PutLe(out, chainAt + at, crc, 2);
    return out;
}

// An entry as LHa for UNIX, OS-9/68k and OS/2 write them, stored ("-lh0-").
struct ForeignEntry {
    stored_header::Header header;
    std::string directory;  // as the library reports it
    std::string name;
    Bytes data;

    Bytes Stored() const {
        Bytes out = stored_header::Build(header);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    // The same entry under another name: only the name changes (level 3 comes back at 2).
    ForeignEntry Renamed(const std::string& newName) const {
        ForeignEntry e = *this;
        e.name = newName;
        if (e.header.level <= 1) {
            e.header.nameField = (e.header.level == 0 ? directory : "") + newName;
        }
        for (auto& x : e.header.extensions) {
            if (x.type == 0x01) x.data.assign(newName.begin(), newName.end());
        }
        if (e.header.level == 3) e.header.level = 2;
        return e;
    }
};

// A level-0 header with its Unix extension area, level-1 and level-2 headers with Unix
// permissions, owners, time, a comment, Windows times, an extended header of a type no one
// knows and the header CRC, an OS-9/68k level-2 header, and an OS/2 level-3 header.
inline std::vector<ForeignEntry> ForeignEntries() {
    using extract_test::Crc16;
    using extract_test::DosDate;
    using extract_test::DosTime;
    using extract_test::Pattern;
    const uint16_t date = DosDate(2012, 4, 5), time = DosTime(10, 11, 12);
    const uint32_t unixTime = 1333620672;
    auto make = [&](int level, uint8_t os, const std::string& directory, const std::string& name,
                    size_t size, uint32_t seed) {
        ForeignEntry e;
        e.directory = directory;
        e.name = name;
        e.data = Pattern(size, seed);
        stored_header::Header& h = e.header;
        h.level = level;
        h.method = "-lh0-";
        h.packed = h.original = uint32_t(size);
        h.crc = Crc16(e.data);
        h.time = level <= 1 ? uint32_t(date) << 16 | time : unixTime;
        h.os = os;
        if (level <= 1) h.nameField = (level == 0 ? directory : "") + name;
        if (level >= 2) h.extensions.push_back(Ext(0x01, name));
        if (level >= 1 && !directory.empty()) {
            std::string stored = directory;
            for (char& c : stored) {
                if (c == '\\') c = '\xFF';
            }
            h.extensions.push_back(Ext(0x02, stored));
        }
        return e;
    };
    std::vector<ForeignEntry> entries;
    entries.push_back(make(0, 'U', "", "zero.txt", 3000, 1));
    entries.back().header.area = {'U', 0};
    for (const Bytes& b : {Le(unixTime, 4), Le(0100644, 2), Le(1000, 2), Le(100, 2)})
        entries.back().header.area.insert(entries.back().header.area.end(), b.begin(), b.end());
    const auto unix = stored_header::UnixExtensions(0100640, 1000, 100, "user", "staff", unixTime);
    for (int level = 1; level <= 2; ++level) {
        entries.push_back(make(level, 'U', level == 1 ? "docs\\" : "a\\b\\",
                               "level" + std::to_string(level) + ".txt", 20000, uint32_t(level)));
        auto& x = entries.back().header.extensions;
        x.insert(x.end(), unix.begin(), unix.end());
        x.push_back(Ext(0x3F, "a comment"));
        x.push_back(Ext(0x41, Bytes(24, 0x41)));
        x.push_back(Ext(0x7E, Bytes{0xDE, 0xAD}));
        x.push_back(Ext(0x00, Bytes{}));
    }
    entries.push_back(make(2, 'K', "", "gpl-2", 500, 7));
    entries.back().header.shortBy = 2;
    entries.back().header.extensions.push_back(Ext(0x50, Le(0x0003, 2)));
    entries.back().header.extensions.push_back(Ext(0x00, Bytes{}));
    entries.push_back(make(3, '2', "sub\\", "Long Filename.txt", 7000, 9));
    auto& os2 = entries.back().header.extensions;
    os2.push_back(Ext(0x40, Le(0x20, 2)));
    os2.push_back(Ext(0x7F, Bytes(20, 0x7F)));
    os2.push_back(Ext(0x00, Bytes{}));
    return entries;
}

inline Bytes Concatenated(const std::vector<ForeignEntry>& entries) {
    Bytes out;
    for (const ForeignEntry& e : entries) {
        const Bytes b = e.Stored();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

}  // namespace stored_header
