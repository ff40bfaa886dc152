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
#include "support/lha_builder.h"
#include "test_support.h"

namespace arclha::headertest {

using namespace testsupport;

inline void Append(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}
inline void Append(Bytes& b, const Bytes& s) {
    b.insert(b.end(), s.begin(), s.end());
}
// An extended header: type and data (a header CRC of type 0 with no data is computed).
using Ext = lha_builder::Extension;
using lha_builder::ResealChecksum;
using lha_builder::ResealHeaderCrc;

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

// The header fields of an entry at a level.
inline lha_builder::Header Fields(const Entry& e, int level) {
    lha_builder::Header h;
    h.level = level;
    h.method = e.method;
    h.packed = uint32_t(e.data.size());
    h.original = e.original;
    h.time = uint32_t(e.dosDate) << 16 | e.dosTime;
    h.attributes = e.attributes;
    h.crc = e.crc;
    h.os = e.os;
    if (level <= 1) {
        h.nameField = e.name;
        h.area = e.extra;
        if (level == 1) h.extensions = e.ext;
    } else {
        if (e.level2Name) h.extensions.push_back(lha_builder::Ext(1, e.name));
        h.extensions.insert(h.extensions.end(), e.ext.begin(), e.ext.end());
        if (e.level2Crc) h.extensions.push_back(lha_builder::HeaderCrc());
        if (level == 2) h.sizeAdjust = e.totalAdjust;
    }
    return h;
}

// Each of these is the entry's header at that level followed by its data.
inline Bytes Level0(const Entry& e) {
    return lha_builder::Entry(Fields(e, 0), e.data);
}
inline Bytes Level1(const Entry& e) {
    return lha_builder::Entry(Fields(e, 1), e.data);
}
// Level 2: the name header first and the header CRC last, unless the entry leaves them out.
inline Bytes Level2(const Entry& e) {
    return lha_builder::Entry(Fields(e, 2), e.data);
}
// Level 3 (OS/2): the fields of level 2 after a word size of 4, the total size in 32 bits
// at 24 and extended headers with 32-bit sizes from 28 on.
inline Bytes Level3(const Entry& e) {
    return lha_builder::Entry(Fields(e, 3), e.data);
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
