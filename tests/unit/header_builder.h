// Hand-built LHA archives for the header reader's tests: entries of levels 0 to 3 written
// byte by byte from the format, and a temporary archive file opened behind a handle.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "lha/archive_open.h"
#include "lha/header_reader.h"
#include "platform/platform.h"
#include "test_support.h"

namespace arclha::headertest {

using namespace testsupport;

inline void Append(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}
inline void Append(Bytes& b, const Bytes& s) {
    b.insert(b.end(), s.begin(), s.end());
}
struct Ext {
    uint8_t type;
    Bytes data;
};

// One entry as a header builder sees it; `ext` are the extended headers of levels 1 and 2
// (at level 2 after the name header, which is written unless `level2Name` is false). The
// time fields are the four bytes at offset 15: a Unix time at level 2.
struct Entry {
    std::string method = "-lh0-";
    std::string name = "a.txt";
    Bytes data = Text("0123456789");
    uint32_t original = 10;
    uint16_t crc = 0xBEEF;
    uint16_t dosTime = 0x6B2A;
    uint16_t dosDate = 0x5A41;
    uint8_t attributes = 0x20;
    Bytes extra;  // level 0: the extension area; level 1: bytes before the first size
    std::vector<Ext> ext;
    uint8_t os = 'M';     // levels 1 to 3
    int totalAdjust = 0;  // level 2: added to the total size the header states
    bool level2Name = true;
    bool level2Crc = true;
};

inline void PutCommon(Bytes& h, const Entry& e, uint32_t packedField, uint8_t level) {
    Append(h, e.method);
    Put32(h, packedField);
    Put32(h, e.original);
    Put16(h, e.dosTime);
    Put16(h, e.dosDate);
    h.push_back(e.attributes);
    h.push_back(level);
}

// Level 0/1 header size byte and checksum over the S bytes from offset 2.
inline void SealBase(Bytes& h) {
    h[0] = uint8_t(h.size() - 2);
    uint8_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum = uint8_t(sum + h[i]);
    h[1] = sum;
}

// Recomputes the checksum of a level 0/1 header after a test changed it (size byte kept).
inline void Reseal01(Bytes& h) {
    uint8_t sum = 0;
    for (size_t i = 2; i < size_t(h[0]) + 2; ++i) sum = uint8_t(sum + h[i]);
    h[1] = sum;
}

inline Bytes Level0(const Entry& e) {
    Bytes h{0, 0};
    PutCommon(h, e, uint32_t(e.data.size()), 0);
    h.push_back(uint8_t(e.name.size()));
    Append(h, e.name);
    Put16(h, e.crc);
    Append(h, e.extra);
    SealBase(h);
    Append(h, e.data);
    return h;
}

inline uint16_t ExtSize(const Ext& x) {
    return uint16_t(3 + x.data.size());
}
// Extended headers chained after a first size field: type, data, size of the next.
inline Bytes ChainWithSizes(const std::vector<Ext>& ext, Bytes* firstSize) {
    Bytes c;
    *firstSize = {};
    Put16(*firstSize, ext.empty() ? 0 : ExtSize(ext[0]));
    for (size_t i = 0; i < ext.size(); ++i) {
        c.push_back(ext[i].type);
        Append(c, ext[i].data);
        Put16(c, i + 1 < ext.size() ? ExtSize(ext[i + 1]) : 0);
    }
    return c;
}

inline Bytes Level1(const Entry& e) {
    uint32_t extTotal = 0;
    for (const Ext& x : e.ext) extTotal += ExtSize(x);
    Bytes h{0, 0};
    PutCommon(h, e, uint32_t(e.data.size()) + extTotal, 1);
    h.push_back(uint8_t(e.name.size()));
    Append(h, e.name);
    Put16(h, e.crc);
    h.push_back(e.os);
    Append(h, e.extra);
    Bytes first;
    const Bytes chain = ChainWithSizes(e.ext, &first);
    Append(h, first);
    SealBase(h);
    Append(h, chain);
    Append(h, e.data);
    return h;
}

// Stores the header CRC of a level-2 header whose last extended header is the CRC one.
inline void ResealLevel2(Bytes& h, size_t length) {
    const size_t at = length - 4;  // its data, before the final zero size
    h[at] = h[at + 1] = 0;
    const uint16_t crc = Crc16Arc(h.data(), length);
    h[at] = uint8_t(crc);
    h[at + 1] = uint8_t(crc >> 8);
}

inline Bytes Level2(const Entry& e) {
    std::vector<Ext> ext;
    if (e.level2Name) ext.push_back({1, Text(e.name)});
    ext.insert(ext.end(), e.ext.begin(), e.ext.end());
    if (e.level2Crc) ext.push_back({0, {0, 0}});
    Bytes h{0, 0};
    PutCommon(h, e, uint32_t(e.data.size()), 2);
    Put16(h, e.crc);
    h.push_back(e.os);
    Bytes first;
    const Bytes chain = ChainWithSizes(ext, &first);
    Append(h, first);
    Append(h, chain);
    PutAt16(h, 0, uint16_t(int(h.size()) + e.totalAdjust));
    if (e.level2Crc) ResealLevel2(h, h.size());
    Append(h, e.data);
    return h;
}

// Level 3 (OS/2): the fields of level 2 after a word size of 4, the total size in 32 bits
// at 24 and extended headers with 32-bit sizes from 28 on.
inline Bytes Level3(const Entry& e) {
    std::vector<Ext> ext;
    if (e.level2Name) ext.push_back({1, Text(e.name)});
    ext.insert(ext.end(), e.ext.begin(), e.ext.end());
    if (e.level2Crc) ext.push_back({0, {0, 0}});
    auto size = [](const Ext& x) { return uint32_t(5 + x.data.size()); };
    Bytes h;
    Put16(h, 4);
    PutCommon(h, e, uint32_t(e.data.size()), 3);
    Put16(h, e.crc);
    h.push_back(e.os);
    Put32(h, 0);  // the total, once known
    Put32(h, ext.empty() ? 0 : size(ext[0]));
    for (size_t i = 0; i < ext.size(); ++i) {
        h.push_back(ext[i].type);
        Append(h, ext[i].data);
        Put32(h, i + 1 < ext.size() ? size(ext[i + 1]) : 0);
    }
    PutAt32(h, 24, uint32_t(h.size()));
    if (e.level2Crc) {
        const size_t at = h.size() - 6;  // the CRC's data, before the final zero size
        PutAt16(h, at, Crc16Arc(h));
    }
    Append(h, e.data);
    return h;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) Append(all, p);
    return all;
}

inline std::string TempPath() {
    return TestTempPath("arclha_hdr_", ".lzh");
}

// A temporary archive file opened as an ArchiveFile behind a handle and state of its own.
class Archive {
public:
    explicit Archive(const Bytes& bytes) : path_(TempPath()) {
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (f != nullptr) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        state_ = static_cast<ArchiveState*>(platform::AllocZeroed(sizeof(ArchiveState)));
        handle_ = static_cast<ArchiveHandle*>(platform::AllocZeroed(sizeof(ArchiveHandle)));
        handle_->state = state_;
        openResult_ = OpenArchiveFile(path_.c_str(), 0, 32768, &state_->file);
    }
    ~Archive() {
        FreeEntryTable(state_);
        if (state_->file != nullptr) CloseArchiveFile(state_->file, false);
        platform::Free(state_);
        platform::Free(handle_);
        std::remove(path_.c_str());
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    int32_t Scan() {
        EXPECT_EQ(openResult_, 0);
        return ScanLhaEntries(handle_);
    }
    int32_t Open() {
        EXPECT_EQ(openResult_, 0);
        return OpenLhaArchive(path_.c_str(), handle_);
    }
    ArchiveState* state() const { return state_; }
    int32_t Position() const { return ArchiveFilePosition(state_->file); }
    uint16_t Count() const { return state_->entryCount; }
    const EntryRecord& At(uint16_t i) const { return *EntryAt(state_, i); }
    std::string StoredPath(uint16_t i) const { return std::string(At(i).directory) + At(i).name; }

private:
    std::string path_;
    ArchiveState* state_ = nullptr;
    ArchiveHandle* handle_ = nullptr;
    int32_t openResult_ = -1;
};

}  // namespace arclha::headertest
