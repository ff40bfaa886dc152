// Entries as other programs write them (LHa for UNIX, OS-9/68k, OS/2), made of headers of
// the shared builder, as the tests of packing take them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract_test_support.h"
#include "support/lha_builder.h"

namespace stored_header {

using lha_builder::Bytes;
using lha_builder::Ext;
using lha_builder::Extension;
using lha_builder::Header;
using lha_builder::HeaderCrc;
using lha_builder::Le;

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
    return lha_builder::Build(h);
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
        x.push_back(HeaderCrc());
    }
    entries.push_back(make(2, 'K', "", "gpl-2", 500, 7));
    entries.back().header.sizeAdjust = -2;
    entries.back().header.extensions.push_back(Ext(0x50, Le(0x0003, 2)));
    entries.back().header.extensions.push_back(HeaderCrc());
    entries.push_back(make(3, '2', "sub\\", "Long Filename.txt", 7000, 9));
    auto& os2 = entries.back().header.extensions;
    os2.push_back(Ext(0x40, Le(0x20, 2)));
    os2.push_back(Ext(0x7F, Bytes(20, 0x7F)));
    os2.push_back(HeaderCrc());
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
