// The ZIP records byte for byte (local header, central-directory record, end record) for a
// table of entries, the copies of extra data blocks, the limits of the 16-bit fields, and the
// traditional encryption against a reference written here from the published algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arclha.h"
#include "codec/zip_cipher.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "formats/zip.h"
#include "io/archive_file.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif
#include "test_support.h"

namespace arclha {
namespace {

using namespace testsupport;

// ---- An independent reference of the cipher ---------------------------------------------

uint32_t RefCrcStep(uint32_t crc, uint8_t byte) {
    // One bitwise step of the reflected CRC-32, without the starting and final inversion. That
    // lets it serve both uses here: the cipher keys need the bare step, while RefCrc32 adds the
    // two inversions itself.
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
}

// Running state of the reference cipher. The keys change with each byte passed through, so a
// second Encipher or Decipher call on the same object continues the stream where the first one
// stopped; a fresh start needs a new object.
struct RefKeys {
    uint32_t k[3] = {0x12345678, 0x23456789, 0x34567890};

    // The password is fed through Update like plain text, so the keys depend on its bytes and
    // their order. An empty one leaves the three starting constants as they are.
    explicit RefKeys(const std::string& password) {
        for (char c : password) Update(uint8_t(c));
    }
    // The order matters: k[1] takes the low byte of the k[0] just computed, and k[2] takes the top
    // byte of the new k[1]. The multiplication is meant to wrap modulo 2^32.
    void Update(uint8_t plain) {
        k[0] = RefCrcStep(k[0], plain);
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = RefCrcStep(k[2], uint8_t(k[1] >> 24));
    }
    // Derives the key byte from the low 16 bits of k[2] without moving the keys on. With the
    // starting keys, t is 0x7890 | 2 = 0x7892, the product with 0x7893 is 0x38C9ABD6, and bits 8
    // to 15 give 0xAB.
    uint8_t Stream() const {
        const uint32_t t = (k[2] & 0xFFFF) | 2;
        return uint8_t((t * (t ^ 1)) >> 8);
    }
    Bytes Encipher(const Bytes& plain) {
        Bytes out;
        for (uint8_t p : plain) {
            // The stream byte has to be taken before Update, because it depends on the bytes
            // before this one and not on this one.
            out.push_back(uint8_t(p ^ Stream()));
            Update(p);
        }
        return out;
    }
    Bytes Decipher(const Bytes& cipher) {
        Bytes out;
        for (uint8_t c : cipher) {
            out.push_back(uint8_t(c ^ Stream()));
            // The keys advance with the recovered plain byte, not with the cipher byte. Feeding c
            // here would part from Encipher's keys after the first byte.
            Update(out.back());
        }
        return out;
    }
};

// Complete CRC-32: starts from all ones and complements the result, so empty data give 0.
uint32_t RefCrc32(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) crc = RefCrcStep(crc, b);
    return ~crc;
}

// ---- A writer on a file of its own --------------------------------------------------------

class Writer {
public:
    // A failed creation is recorded with EXPECT because gtest's ASSERT macros return from the
    // function, which a constructor does not allow. The handle points at the state member of the
    // same object.
    explicit Writer(uint16_t bufferSize = 32768, int32_t type = kTypeZip)
        : path_(TestTempPath("arclha_zip_", ".zip")) {
        state_.archiveType = ArchiveType(type);
        handle_.state = &state_;
        EXPECT_EQ(CreateArchiveFile(path_.c_str(), 0, bufferSize, &state_.file), 0);
    }
    ~Writer() {
        // The tested functions receive the address of state_.file, so the pointer is looked at
        // again here instead of being assumed valid. Closing comes before the removal, since
        // Windows does not normally delete a file that is still open.
        if (state_.file != nullptr) CloseArchiveFile(state_.file, false);
        std::remove(path_.c_str());
    }
    // A copy's handle_ would still point at the state of the object it came from, and both
    // destructors would close the same file.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    ArchiveHandle* handle() { return &handle_; }
    ArchiveState* state() { return &state_; }
    // The same field that the handle reaches through its state, so the functions see one file
    // whether they use the handle or this argument.
    ArchiveFile** file() { return &state_.file; }
    int32_t Position() const { return ArchiveFilePosition(state_.file); }
    void Write(const Bytes& bytes) {
        for (size_t at = 0; at < bytes.size(); at += 32768) {
            // The length parameter has 16 bits, so larger data go out in pieces of at most 32768
            // bytes. 70000 bytes become 32768, 32768 and 4464.
            const size_t piece = std::min<size_t>(32768, bytes.size() - at);
            ASSERT_EQ(WriteArchiveExact(state_.file, bytes.data() + at, uint16_t(piece)), 0);
        }
    }
    Bytes Contents() {
        // The file is read back by its path, so bytes still waiting in the write buffer have to
        // reach it first.
        EXPECT_EQ(FlushArchiveFile(state_.file), 0);
        return ReadAll(path_);
    }

private:
    std::string path_;
    ArchiveState state_{};
    ArchiveHandle handle_{};
};

// A record as tests describe it; the strings stay the test's own.
struct Record {
    EntryRecord r{};
    std::string directory;
    std::string comment;

    // Builds a stored, unencrypted entry whose default size of 5 agrees with the CRC of "hello".
    // The raw record points into this object's own strings, so a Record must stay where it is and
    // outlive every use of r.
    Record(const std::string& dir, const std::string& name, uint32_t size = 5) {
        InitEntryRecord(&r, 1, 1, name.c_str(), 0);
        SetDirectory(dir);
        r.comment = kSharedEmpty;
        r.attributes = 0x20;
        r.crc = 0x3610A686;  // "hello"
        r.packedSize = size;
        r.originalSize = size;
        r.dosTime = 0x6B2A;
        r.dosDate = 0x5A41;
    }
    void SetDirectory(const std::string& dir) {
        directory = dir;
        // Set again after each assignment, because assigning to the string may move its
        // characters. An empty text uses kSharedEmpty instead of the string's own buffer.
        r.directory = directory.empty() ? kSharedEmpty : directory.c_str();
    }
    void SetComment(const std::string& text) {
        comment = text;
        // The same rule as for the directory: the pointer is taken only after the string has its
        // new content.
        r.comment = comment.empty() ? kSharedEmpty : comment.c_str();
    }
};

// ---- The records as the format lays them out ----------------------------------------------

struct Fields {
    // The defaults describe a stored entry without encryption, which is why many tests simply pass
    // {} for the fields.
    uint16_t version = 9;
    uint16_t flags = 0;
    uint16_t method = 0;
};

// The 26 bytes that the local header and the central record share. The lengths come in as
// arguments, so a test can declare an extra length without having the block itself.
Bytes Common(const EntryRecord& r, const Fields& f, size_t nameLength, size_t extraLength) {
    Bytes b;
    Put16(b, f.version);
    Put16(b, f.flags);
    Put16(b, f.method);
    Put16(b, r.dosTime);
    Put16(b, r.dosDate);
    Put32(b, r.crc);
    Put32(b, r.packedSize);
    Put32(b, r.originalSize);
    Put16(b, uint16_t(nameLength));
    Put16(b, uint16_t(extraLength));
    return b;
}

// The fixed part is 4 + 26 = 30 bytes. The extra length is always that of the block, even when
// withExtra is false: that is the header as it stands when its block has been counted but not
// copied behind it.
Bytes Local(const EntryRecord& r, const Fields& f, const std::string& stored, const Bytes& extra,
            bool withExtra) {
    Bytes b;
    Put32(b, 0x04034B50);
    const Bytes common = Common(r, f, stored.size(), extra.size());
    b.insert(b.end(), common.begin(), common.end());
    b.insert(b.end(), stored.begin(), stored.end());
    if (withExtra) b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

Bytes Central(const EntryRecord& r, const Fields& f, const std::string& stored, const Bytes& extra,
              const std::string& comment) {
    Bytes b;
    Put32(b, 0x02014B50);
    // These two bytes exist in the central record only and stand ahead of the shared 26, which is
    // why Common cannot start right after the signature as it does in Local.
    b.push_back(20);
    b.push_back(0);
    const Bytes common = Common(r, f, stored.size(), extra.size());
    b.insert(b.end(), common.begin(), common.end());
    Put16(b, uint16_t(comment.size()));
    Put16(b, r.headerVolume);
    Put16(b, 0);
    Put32(b, r.attributes);
    // Read from the record at the time of the call, so the expected bytes have to be built after
    // the local header was written or the offset was set by hand. The fixed part ends here, at 46
    // bytes.
    Put32(b, r.headerOffset);
    b.insert(b.end(), stored.begin(), stored.end());
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), comment.begin(), comment.end());
    return b;
}

Bytes End(uint16_t count, uint32_t size, uint32_t offset, const std::string& comment) {
    Bytes b;
    Put32(b, 0x06054B50);
    Put16(b, 0);
    Put16(b, 0);
    // The count is written twice, once for this disk and once for the whole archive. They are
    // equal because the archive has a single volume.
    Put16(b, count);
    Put16(b, count);
    Put32(b, size);
    Put32(b, offset);
    Put16(b, uint16_t(comment.size()));
    b.insert(b.end(), comment.begin(), comment.end());
    return b;
}

Bytes Slice(const Bytes& b, size_t from, size_t count) {
    // A range beyond the end gives an empty result, so a file that came out too short fails the
    // comparison instead of being read past its end.
    if (from + count > b.size()) return {};
    return Bytes(b.begin() + long(from), b.begin() + long(from + count));
}

// ---- Local headers and central records ----------------------------------------------------

TEST(ZipRecords, LocalHeaderAndCentralRecordOfEachKind) {
    // Each case gives the path as the record holds it and, in stored, the name expected in the
    // archive: directory and name joined, with backslashes from both parts turned into slashes.
    struct Case {
        const char* what;
        std::string directory;
        std::string name;
        uint32_t originalSize;
        uint8_t encrypted;
        uint16_t attributes;
        std::string comment;
        std::string stored;
    };
    const Case cases[] = {
        {"stored file in a folder", "a\\", "b.txt", 5, 0, 0x21, "", "a/b.txt"},
        {"encrypted stored file", "", "secret.txt", 5, 1, 0x20, "", "secret.txt"},
        {"directory entry", "photos\\", "", 0, 0, 0x10, "", "photos/"},
        {"nested folders and a name with a separator", "x\\y\\z\\", "sub\\n.dat", 9, 0, 0x20, "",
         "x/y/z/sub/n.dat"},
        {"entry with a comment", "", "c.txt", 5, 0, 0x20, "a note", "c.txt"},
        {"folder already with slashes", "docs/old/", "r.txt", 5, 0, 0x20, "", "docs/old/r.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record rec(c.directory, c.name, c.originalSize);
        rec.r.encrypted = c.encrypted;
        rec.r.attributes = c.attributes;
        // The packed size of an encrypted entry includes the 12 bytes of its encryption header, so
        // 5 bytes of data count as 17.
        rec.r.packedSize = c.originalSize + (c.encrypted ? 12 : 0);
        rec.SetComment(c.comment);
        const Fields fields{9, uint16_t(c.encrypted ? 1 : 0), 0};

        Writer w;
        w.Write(Bytes(7, 0xEE));  // the header does not start at 0
        ASSERT_EQ(WriteZipLocalHeader(w.handle(), w.file(), &rec.r, 0), 0);
        EXPECT_EQ(rec.r.headerOffset, 7u);
        // A successful write clears the pending mark. The refusals tested further down must leave
        // it at 1.
        EXPECT_EQ(rec.r.headerPending, 0);
        // The predicted length has to match what was really written. For "a/b.txt" both are 30 + 7
        // = 37.
        EXPECT_EQ(uint32_t(w.Position()) - 7, ZipLocalHeaderLength(w.state(), &rec.r));
        EXPECT_EQ(Slice(w.Contents(), 7, 30 + c.stored.size()),
                  Local(rec.r, fields, c.stored, {}, false));

        // A second file lets the central record start at 0, so its whole content can be compared.
        // The header offset of 7 inside it still comes from the write above.
        Writer central;
        uint32_t size = 0;
        ASSERT_EQ(WriteZipCentralRecord(central.handle(), central.file(), &rec.r, &size), 0);
        const Bytes expected = Central(rec.r, fields, c.stored, {}, c.comment);
        EXPECT_EQ(central.Contents(), expected);
        EXPECT_EQ(size, expected.size());
        // The size function must agree with the bytes written, name and comment included.
        EXPECT_EQ(ZipCentralRecordSize(central.state(), &rec.r), expected.size());
    }
}

TEST(ZipRecords, MethodNumbersBecomeZipFields) {
    struct Case {
        uint32_t method;
        uint16_t methodDigit;
        uint8_t encrypted;
        Fields expected;
    };
    // Methods 4 and 13 carry the digit in the flags above the encryption bit: digit 3 gives 6, and
    // digit 1 with encryption gives 2 + 1 = 3. Method 10 adds a nonzero digit to its method number
    // instead, so digit 3 gives 2 + 3 = 5. The last two rows show methods that end up as 255,
    // where the digit leaves no trace.
    const Case cases[] = {
        {0, 0, 0, {9, 0, 0}},  {0, 0, 1, {9, 1, 0}},    {4, 3, 0, {10, 6, 6}},
        {4, 1, 1, {10, 3, 6}}, {5, 0, 0, {9, 0, 1}},    {10, 0, 0, {9, 0, 2}},
        {10, 3, 0, {9, 0, 5}}, {12, 0, 0, {9, 0, 7}},   {13, 2, 0, {9, 4, 8}},
        {13, 1, 1, {9, 3, 8}}, {15, 5, 0, {9, 0, 255}}, {99, 0, 0, {9, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " digit " << c.methodDigit);
        Record rec("d\\", "n.bin", 300);
        rec.r.method = c.method;
        rec.r.methodDigit = c.methodDigit;
        rec.r.encrypted = c.encrypted;
        rec.r.packedSize = 120;
        uint8_t block[kZipCommonFieldsSize];
        // The fill pattern makes a byte that FillZipFields leaves unwritten show up in the
        // comparison.
        std::memset(block, 0xCC, sizeof block);
        FillZipFields(&rec.r, block, 0x1234);
        // The extra length is passed through as given, with no block behind it. The 7 is the
        // length of "d/n.bin", which shows that the name field counts the directory too.
        EXPECT_EQ(Bytes(block, block + sizeof block), Common(rec.r, c.expected, 7, 0x1234));
    }
}

// 0x95 0x5C is one character in code page 932 whose trail byte is a backslash.
TEST(ZipRecords, DoubleByteTrailBytesAreNoSeparators) {
    auto check = [] {
        // The expected name depends on the code page in force, so the check asks for it at run
        // time and works under either kind.
        const bool doubleByte = platform::IsLeadByte(0x95);
        SCOPED_TRACE(doubleByte ? "code page 932" : "single-byte code page");
        // The directory is the bytes 95 5C 5C 64 5C. In code page 932 the first 5C belongs to the
        // character and only the second is a separator; in a single-byte page both are separators
        // and become slashes.
        Record rec("\x95\\\\d\\", "\x95\\.txt");
        Writer w;
        ASSERT_EQ(WriteZipLocalHeader(w.handle(), w.file(), &rec.r, 0), 0);
        const std::string stored = doubleByte ? "\x95\\/d/\x95\\.txt" : "\x95//d/\x95/.txt";
        const Bytes contents = w.Contents();
        EXPECT_EQ(Slice(contents, 30, stored.size()), Text(stored));
        EXPECT_EQ(contents.size(), 30 + stored.size());
    };
    // This run uses the machine's own code page. With the hooks built in, another run under 932
    // reaches the double-byte expectation on other machines as well.
    check();
#ifdef ARCLHA_TEST_HOOKS
    platform::testing::SetCodePage(932);
    check();
    platform::testing::SetCodePage(1252);
#endif
}

TEST(ZipRecords, RefusesWhatTheFieldsCannotHold) {
    struct Case {
        const char* what;
        size_t directory;  // characters before a trailing backslash; 0 for none
        size_t name;
        size_t comment;
        int32_t expected;
    };
    // A trailing backslash is added to the directory, so the third row stores 65335 + 1 + 200 =
    // 65536 bytes, one more than a 16-bit length can hold. The row before it has one character
    // less and just fits.
    const Case cases[] = {
        {"no stored name", 0, 0, 0, ARCLHA_INVALID_PARAMETER},
        {"stored name of 65535 bytes", 65534 - 200, 200, 0, ARCLHA_OK},
        {"stored name of 65536 bytes", 65535 - 200, 200, 0, ARCLHA_PATH_TOO_LONG},
        {"comment of 65535 bytes", 0, 5, 65535, ARCLHA_OK},
        {"comment of 65536 bytes", 0, 5, 65536, ARCLHA_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record rec(c.directory > 0 ? std::string(c.directory, 'd') + "\\" : "",
                   std::string(c.name, 'n'));
        rec.SetComment(std::string(c.comment, 'c'));
        Writer w;
        EXPECT_EQ(CheckZipHeader(w.state(), &rec.r), c.expected);
        uint32_t size = 0;
        EXPECT_EQ(WriteZipCentralRecord(w.handle(), w.file(), &rec.r, &size), c.expected);
        // The size is reported even when the record is refused, and it is the full 32-bit size,
        // not one cut down to the 16-bit limits.
        EXPECT_EQ(size, ZipCentralRecordSize(w.state(), &rec.r));
        if (c.expected != ARCLHA_OK) {
            // The local header is refused for an oversized comment too, although it holds no
            // comment itself. An entry that could never get its central record is thus stopped at
            // its header.
            EXPECT_EQ(WriteZipLocalHeader(w.handle(), w.file(), &rec.r, 0), c.expected);
            EXPECT_EQ(rec.r.headerPending, 1);  // the record is as it was
            // Both write calls have run by now, so position 0 shows that neither left a partial
            // record behind.
            EXPECT_EQ(w.Position(), 0);
            EXPECT_TRUE(w.Contents().empty());
        } else {
            // Only the central record has been written on this path. With the longest comment that
            // is 46 + 5 + 65535 = 65586 bytes.
            EXPECT_EQ(uint32_t(w.Position()), size);
        }
    }
}

// ---- Extra data blocks ----------------------------------------------------------------------

// A well-formed extra field: one block of ID 0xCAFE with its data.
Bytes ExtraField(size_t dataLength) {
    // The result is 4 bytes longer than dataLength, and that total is what a record's extraLength
    // has to hold.
    Bytes b;
    Put16(b, 0xCAFE);
    Put16(b, uint16_t(dataLength));
    const Bytes data = Pattern(dataLength, 11);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(ZipRecords, ExtraBlockIsCopiedToWhereverTheHeaderGoes) {
    // The block lies at extraAt, the header is written at headerAt (it is 35 bytes before
    // its block), with the pack's copy buffer lent or not.
    struct Case {
        const char* what;
        uint32_t extraAt;
        uint32_t headerAt;
        uint16_t copyBuffer;
    };
    // The block's 40 bytes go to headerAt + 35. In the third row they move from 50..89 to 35..74,
    // so a copy in pieces has to run from the front. In the fourth the block is at 10..49 and the
    // header covers 0..34, so the block must be saved or moved before the header is written. In
    // the last row source and target are the same.
    const Case cases[] = {
        {"block far below the header", 0, 100, 0},    {"block above, no overlap", 200, 0, 64},
        {"block moved down over itself", 50, 0, 64},  {"header written over the block", 10, 0, 0},
        {"block already after the header", 35, 0, 0},
    };
    const Bytes extra = ExtraField(36);  // 40 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Writer w(512);
        uint8_t lent[64];
        if (c.copyBuffer > 0) {
            w.state()->copyBuffer = lent;
            w.state()->copyBufferSize = c.copyBuffer;
        }
        // The image leaves room for the central record at 400..490, clear of every block and
        // header position used in the cases.
        Bytes image(500, 0x77);
        std::copy(extra.begin(), extra.end(), image.begin() + c.extraAt);
        w.Write(image);
        Record rec("", "e.bin");
        rec.r.extraOffset = c.extraAt;
        rec.r.extraLength = uint32_t(extra.size());
        ASSERT_EQ(SeekArchiveTo(*w.file(), int32_t(c.headerAt)), 0);
        // The last argument asks for the block to be copied behind the header; with 0 it is only
        // counted.
        ASSERT_EQ(WriteZipLocalHeader(w.handle(), w.file(), &rec.r, 1), 0);
        EXPECT_EQ(uint32_t(w.Position()), c.headerAt + 35 + 40);
        // The record must follow its block to the new place, because the central record written
        // later reads the block from this offset.
        EXPECT_EQ(rec.r.extraOffset, c.headerAt + 35);
        const Bytes contents = w.Contents();
        EXPECT_EQ(Slice(contents, c.headerAt, 75), Local(rec.r, {}, "e.bin", extra, true));

        // The central record copies the block from its new place.
        ASSERT_EQ(SeekArchiveTo(*w.file(), 400), 0);
        ASSERT_EQ(WriteZipCentralRecord(w.handle(), w.file(), &rec.r, nullptr), 0);
        EXPECT_EQ(rec.r.extraOffset, 400u + 46 + 5);
        // 46 fixed bytes, 5 for the name and 40 for the block make 91.
        EXPECT_EQ(Slice(w.Contents(), 400, 91), Central(rec.r, {}, "e.bin", extra, ""));
        // The lent array ends with this pass of the loop and is destroyed before w, so the state
        // must not keep pointing at it.
        w.state()->copyBuffer = nullptr;
    }
}

TEST(ZipRecords, ExtraBlockBeyondTheFileWritesNothing) {
    Writer w;
    w.Write(Bytes(20, 1));
    Record rec("", "e.bin");
    // The block would span bytes 10 to 49 of a file that has only 20. The refusal has to come
    // before the header is written, or the file would have grown and the record changed.
    rec.r.extraOffset = 10;
    rec.r.extraLength = 40;
    EXPECT_EQ(WriteZipLocalHeader(w.handle(), w.file(), &rec.r, 1), ARCLHA_BAD_ARCHIVE);
    EXPECT_EQ(rec.r.headerPending, 1);
    EXPECT_EQ(rec.r.extraOffset, 10u);
    EXPECT_EQ(WriteZipCentralRecord(w.handle(), w.file(), &rec.r, nullptr), ARCLHA_BAD_ARCHIVE);
    EXPECT_EQ(w.Contents(), Bytes(20, 1));
}

TEST(ZipRecords, WithoutCopyTheHeaderOnlyCountsTheExtraBlock) {
    Writer w;
    const Bytes extra = ExtraField(8);
    Record rec("", "e.bin");
    rec.r.extraOffset = 1000;  // nothing there: it must not be read
    rec.r.extraLength = uint32_t(extra.size());
    ASSERT_EQ(WriteZipLocalHeader(w.handle(), w.file(), &rec.r, 0), 0);
    EXPECT_EQ(w.Contents(), Local(rec.r, {}, "e.bin", extra, false));
    EXPECT_EQ(rec.r.extraOffset, 1000u);
    // The length includes the 12 bytes of the block although only 35 bytes were written. The
    // caller has to put the block there itself.
    EXPECT_EQ(ZipLocalHeaderLength(w.state(), &rec.r), 30u + 5 + 12);
}

// ---- The central directory ------------------------------------------------------------------

TEST(ZipDirectory, EmptyArchiveIsTheEndRecordAlone) {
    Writer w;
    // A stale value, so that the 0 checked at the end must come from the call.
    w.state()->directoryOffset = 999;
    // The state is zero-initialised, so the entry count is 0 and a null list is accepted.
    ASSERT_EQ(WriteZipDirectory(w.handle(), w.file(), nullptr), 0);
    EXPECT_EQ(w.Contents(), (Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                   0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(w.state()->directoryOffset, 0u);
}

TEST(ZipDirectory, RecordsInListOrderThenTheEndRecord) {
    Writer w;
    Record first("", "one.txt");
    Record second("sub\\", "two.txt", 3);
    second.SetComment("second");
    first.r.headerOffset = 0;
    second.r.headerOffset = 42;
    const std::string archiveComment = "archive comment";
    // The state keeps only the pointer, so the string has to live until the directory is written.
    w.state()->archiveComment = archiveComment.c_str();
    w.state()->entryCount = 2;
    // Filler in place of the entries: the directory has to start at the current position, 100, and
    // not at 0. The header offsets set above are only copied into the records.
    w.Write(Bytes(100, 0));
    EntryRecord* list[] = {&second.r, &first.r};  // list order, not file order
    ASSERT_EQ(WriteZipDirectory(w.handle(), w.file(), list), 0);

    const Bytes c2 = Central(second.r, {}, "sub/two.txt", {}, "second");
    const Bytes c1 = Central(first.r, {}, "one.txt", {}, "");
    Bytes expected = c2;
    expected.insert(expected.end(), c1.begin(), c1.end());
    // The size field covers the records alone: 63 bytes for the second entry and 53 for the first
    // make 116. The end record and its comment are not counted.
    const Bytes end = End(2, uint32_t(c1.size() + c2.size()), 100, archiveComment);
    expected.insert(expected.end(), end.begin(), end.end());
    const Bytes contents = w.Contents();
    EXPECT_EQ(contents.size(), 100 + expected.size());
    EXPECT_EQ(Slice(contents, 100, expected.size()), expected);
    EXPECT_EQ(w.state()->directoryOffset, 100u);
}

TEST(ZipDirectory, RefusesBeforeWritingAnything) {
    Writer w;
    Record good("", "ok.txt");
    Record bad("", "");
    const std::string longComment(65536, 'c');
    struct Case {
        const char* what;
        EntryRecord* second;
        const char* archiveComment;
        int32_t expected;
    };
    // The faulty record stands second in the list. A writer that checked each record just before
    // writing it would already have put the first one in the file.
    const Case cases[] = {
        {"a record without a name", &bad.r, nullptr, ARCLHA_INVALID_PARAMETER},
        {"an archive comment of 65536 bytes", &good.r, longComment.c_str(),
         ARCLHA_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value that a refused call must leave in place, just as it leaves the file
        // position at 0.
        w.state()->directoryOffset = 7;
        w.state()->entryCount = 2;
        w.state()->archiveComment = c.archiveComment;
        EntryRecord* list[] = {&good.r, c.second};
        EXPECT_EQ(WriteZipDirectory(w.handle(), w.file(), list), c.expected);
        EXPECT_EQ(w.Position(), 0);
        EXPECT_EQ(w.state()->directoryOffset, 7u);
    }
    EXPECT_TRUE(w.Contents().empty());
}

// The row is what the dispatch calls: a header and a trailer through it make an archive.
TEST(ZipDirectory, TheFormatRowWritesZipRecords) {
    Writer w;
    Record rec("", "a.txt");
    EXPECT_EQ(kZipFormat.checkHeader(w.state(), &rec.r), 0);
    ASSERT_EQ(kZipFormat.writeHeader(w.handle(), w.file(), &rec.r, 1), 0);
    EXPECT_EQ(w.Position(), 30 + 5);  // the local header's fixed part and the name
    EXPECT_EQ(kZipFormat.headerLength(w.state(), &rec.r), 30u + 5);
    w.Write(Text("hello"));
    w.state()->entryCount = 1;
    EntryRecord* list[] = {&rec.r};
    ASSERT_EQ(kZipFormat.writeTrailer(w.handle(), w.file(), list), 0);
    const Bytes contents = w.Contents();
    // The central record's fixed 46 bytes and the name, then the 22-byte end record.
    EXPECT_EQ(kZipFormat.trailerRecordSize(w.state(), &rec.r), 46u + 5);
    // Local header 35, data 5, central record 51 and end record 22, so 113 bytes in all.
    ASSERT_EQ(contents.size(), 35u + 5 + 51 + 22);
    EXPECT_EQ(Slice(contents, 40, 51), Central(rec.r, Fields{}, "a.txt", {}, ""));
    // The end record gives 51 as the directory's size and 40 as its offset, which is where the
    // data end.
    EXPECT_EQ(Slice(contents, 40 + 51, 22), End(1, 51, 40, ""));

    // The local-header check only sets the flag, for every ArchiveType.
    Writer lha(32768, kTypeLha);
    ASSERT_NE(kZipFormat.checkLocalHeaders, nullptr);
    // This file is empty, so success here shows that no header is looked for.
    EXPECT_EQ(kZipFormat.checkLocalHeaders(lha.handle()), 0);
    EXPECT_EQ(lha.state()->headersChecked, 1u);
}

// ---- The traditional encryption ---------------------------------------------------------------

TEST(ZipCipher, KeysAndStreamFollowThePublishedAlgorithm) {
    // Fixed vector, computed once with a separate implementation of the algorithm.
    uint32_t keys[3];
    InitCipherKeys(keys, "secret");
    EXPECT_EQ(keys[0], 0xDDA9E469u);
    EXPECT_EQ(keys[1], 0x96212999u);
    EXPECT_EQ(keys[2], 0xF9FC9651u);
    Bytes text = Text("Hello, ZIP!");
    // The call moves the keys on as it works, so keys holds the state after the text and has to be
    // set up again before the next use.
    CipherBytes(keys, text.data(), uint16_t(text.size()), kEncipher);
    EXPECT_EQ(text, (Bytes{0x80, 0x75, 0xF6, 0x32, 0x20, 0x4D, 0xE8, 0x85, 0x65, 0x88, 0x11}));

    // And against the reference above, for passwords of every kind of byte.
    const std::string passwords[] = {"", "a", "PASSWORD", std::string("\x95\x5C\xff\x01", 4),
                                     std::string(300, 'z')};
    const Bytes plain = Pattern(1000, 5);
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password.size());
        RefKeys ref(password);
        InitCipherKeys(keys, password.c_str());
        EXPECT_EQ(std::vector<uint32_t>(keys, keys + 3), std::vector<uint32_t>(ref.k, ref.k + 3));
        // Reading the stream byte must not advance the keys. If it did, the enciphered bytes
        // compared below would be out of step with the reference.
        EXPECT_EQ(CipherStreamByte(keys), ref.Stream());
        Bytes bytes = plain;
        CipherBytes(keys, bytes.data(), uint16_t(bytes.size()), kEncipher);
        EXPECT_EQ(bytes, ref.Encipher(plain));
    }
}

TEST(ZipCipher, EmptyPasswordLeavesTheInitialKeys) {
    for (const char* password : {static_cast<const char*>(nullptr), ""}) {
        // Values other than the constants show that the keys are really set, for a null password
        // as well as for an empty one.
        uint32_t keys[3] = {1, 2, 3};
        InitCipherKeys(keys, password);
        EXPECT_EQ(keys[0], 0x12345678u);
        EXPECT_EQ(keys[1], 0x23456789u);
        EXPECT_EQ(keys[2], 0x34567890u);
    }
}

TEST(ZipCipher, DecipherUndoesEncipherAcrossAnyPieces) {
    const Bytes plain = Pattern(20000, 9);
    Bytes bytes = plain;
    uint32_t keys[3];
    InitCipherKeys(keys, "pieces");
    // The pieces add up to 20000. Each call carries on with the keys the last one left, so the
    // result must equal one pass over the whole, whatever the cuts.
    const size_t encipherPieces[] = {1, 4095, 7, 10000, 5897};
    size_t at = 0;
    for (size_t piece : encipherPieces) {
        CipherBytes(keys, bytes.data() + at, uint16_t(piece), kEncipher);
        at += piece;
    }
    ASSERT_EQ(at, plain.size());
    EXPECT_NE(bytes, plain);
    EXPECT_EQ(bytes, RefKeys("pieces").Encipher(plain));

    // Deciphering has to start from the password's keys again, not from where enciphering stopped.
    // The data are cut differently on purpose.
    InitCipherKeys(keys, "pieces");
    const size_t decipherPieces[] = {19999, 1};
    at = 0;
    for (size_t piece : decipherPieces) {
        CipherBytes(keys, bytes.data() + at, uint16_t(piece), kDecipher);
        at += piece;
    }
    EXPECT_EQ(bytes, plain);
}

TEST(ZipCipher, HeaderCarriesTheCrcAndRandomBytes) {
    const uint32_t crc = 0xA5123456;
    uint32_t keys[3];
    uint8_t header[kCipherHeaderSize];
    ASSERT_EQ(BuildCipherHeader(keys, "pw", crc, header), 0);
    // The keys stand where the data start: as the reference after the deciphered header.
    RefKeys ref("pw");
    const Bytes plain = ref.Decipher(Bytes(header, header + kCipherHeaderSize));
    // The last of the 12 header bytes is the top byte of the CRC; a reader compares it to test the
    // password.
    EXPECT_EQ(plain[11], 0xA5);
    EXPECT_EQ(std::vector<uint32_t>(keys, keys + 3), std::vector<uint32_t>(ref.k, ref.k + 3));

    uint32_t checked[3];
    uint8_t copy[kCipherHeaderSize];
    // The check deciphers the header in place, so it works on a copy and leaves the original for
    // the comparison with the second header.
    std::memcpy(copy, header, sizeof copy);
    EXPECT_EQ(CheckCipherHeader(checked, "pw", crc, copy), 0);
    EXPECT_EQ(Bytes(copy, copy + kCipherHeaderSize), plain);
    EXPECT_EQ(std::vector<uint32_t>(checked, checked + 3), std::vector<uint32_t>(keys, keys + 3));

    // The same entry enciphered twice gets different headers (2^-88 to fail by chance).
    uint8_t again[kCipherHeaderSize];
    ASSERT_EQ(BuildCipherHeader(keys, "pw", crc, again), 0);
    EXPECT_NE(Bytes(again, again + kCipherHeaderSize), Bytes(header, header + kCipherHeaderSize));
}

TEST(ZipCipher, WrongPasswordIsRefused) {
    // A header with fixed bytes, so that the outcome does not depend on chance: the wrong
    // password's twelfth byte is checked not to match by the reference first.
    const uint32_t crc = 0x7E000000;
    Bytes plain = Pattern(11, 4);
    // The twelfth byte matches the top byte of the CRC, which makes this header valid for the
    // right password.
    plain.push_back(0x7E);
    const Bytes header = RefKeys("right").Encipher(plain);
    const char* wrong[] = {"wrong", "Right", "", "right "};
    for (const char* password : wrong) {
        SCOPED_TRACE(password);
        // The check rests on a single byte, so about one wrong password in 256 would pass it. This
        // makes sure that none of the chosen ones does.
        ASSERT_NE(RefKeys(password).Decipher(header)[11], 0x7E);
        Bytes bytes = header;
        uint32_t keys[3];
        EXPECT_EQ(CheckCipherHeader(keys, password, crc, bytes.data()), ARCLHA_INVALID_PASSWORD);
    }
    Bytes bytes = header;
    uint32_t keys[3];
    EXPECT_EQ(CheckCipherHeader(keys, "right", crc, bytes.data()), 0);
    EXPECT_EQ(bytes, plain);
}

// An entry written as the add path writes it (header, provisional encryption header made
// with CRC 0, plain data), then enciphered in place: a reader with the password gets the
// data back, whatever the buffers.
TEST(ZipCipher, EncipherEntryDataInPlace) {
    struct Case {
        const char* what;
        uint16_t fileBuffer;
        uint16_t copyBuffer;  // 0: the routine's own
        uint32_t size;
    };
    // The sizes reach past one buffer: 70000 is more than two chunks of 32768, and 9999 is no
    // multiple of the lent 1000, so a copy in pieces of that size ends with a short one. With no
    // data only the header is left to redo.
    const Case cases[] = {
        {"several chunks of its own buffer", 32768, 0, 70000},
        {"file buffer smaller than a chunk", 512, 0, 5000},
        {"lent copy buffer", 4096, 1000, 9999},
        {"no data", 32768, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = Pattern(c.size, 21);
        Writer w(c.fileBuffer);
        std::vector<uint8_t> lent(c.copyBuffer);
        if (c.copyBuffer > 0) {
            w.state()->copyBuffer = lent.data();
            w.state()->copyBufferSize = c.copyBuffer;
        }
        Record rec("", "data.bin", c.size);
        rec.r.encrypted = 1;
        rec.r.crc = RefCrc32(data);
        rec.r.packedSize = c.size + 12;
        ASSERT_EQ(WriteZipLocalHeader(w.handle(), w.file(), &rec.r, 0), 0);
        // The data offset points at the encryption header, so the entry's own bytes begin 12
        // further on.
        rec.r.dataOffset = uint32_t(w.Position());
        uint32_t keys[3];
        ASSERT_EQ(WriteCipherHeader(w.handle(), w.file(), keys, "PASSWORD", 0), 0);
        w.Write(data);
        // Bytes behind the entry show whether enciphering runs past the packed size.
        const Bytes trailer = Text("after the entry");
        w.Write(trailer);

        ASSERT_EQ(EncipherEntryData(w.handle(), w.file(), &rec.r, "PASSWORD", 0), 0);
        const Bytes contents = w.Contents();
        ASSERT_EQ(contents.size(), rec.r.dataOffset + 12 + c.size + trailer.size());
        Bytes header = Slice(contents, rec.r.dataOffset, 12);
        // The real CRC is used here, so wherever its top byte is not 0 the check passes only if
        // the provisional header has been replaced. It deciphers its copy in place, which is why
        // the reference below takes a new slice from the file.
        ASSERT_EQ(CheckCipherHeader(keys, "PASSWORD", rec.r.crc, header.data()), 0);
        Bytes body = Slice(contents, rec.r.dataOffset + 12, c.size);
        RefKeys ref("PASSWORD");
        // Called for its effect on the keys: the data continue the stream that the 12 header bytes
        // began, so the reference has to pass through them first.
        ref.Decipher(Slice(contents, rec.r.dataOffset, 12));
        EXPECT_EQ(ref.Decipher(body), data);
        EXPECT_EQ(Slice(contents, rec.r.dataOffset + 12 + c.size, trailer.size()), trailer);
        // The lent vector is destroyed before w, so the pointer to it is taken back first.
        w.state()->copyBuffer = nullptr;
    }
}

TEST(ZipCipher, EncipherEntryDataReportsAndStops) {
    Writer w;
    const Bytes data = Pattern(70000, 2);
    Record rec("", "big.bin", 70000);
    rec.r.encrypted = 1;
    rec.r.packedSize = 70012;
    // There is no local header in this file; the entry's encryption header starts at 0 and its
    // data at 12.
    rec.r.dataOffset = 0;
    w.Write(Bytes(12, 0));
    w.Write(data);
    uint8_t progress[kProgressSize] = {kProgressSize};
    w.handle()->progress = progress;

    // Done after the first chunk: the total and the count so far, then the cancel stops it.
    progress[kProgressCancel] = 1;
    EXPECT_EQ(EncipherEntryData(w.handle(), w.file(), &rec.r, "pw", 1), ARCLHA_OPERATION_ABORTED);
    // The total is stored low byte first. 70000 is 0x11170, so a third byte is needed. It counts
    // the data without the 12 header bytes.
    EXPECT_EQ(progress[kProgressTotal] | progress[kProgressTotal + 1] << 8 |
                  progress[kProgressTotal + 2] << 16,
              70000);
    EXPECT_EQ(progress[kProgressDone] | progress[kProgressDone + 1] << 8, 32768);

    // Without report the ProgressBlock is left alone.
    std::memset(progress + 4, 0, 8);
    EXPECT_EQ(EncipherEntryData(w.handle(), w.file(), &rec.r, "pw", 0), 0);
    EXPECT_EQ(progress[kProgressDone], 0);

    // A packed size that cannot hold the header is refused before anything is written.
    rec.r.packedSize = 11;
    const Bytes before = w.Contents();
    EXPECT_EQ(EncipherEntryData(w.handle(), w.file(), &rec.r, "pw", 0), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(w.Contents(), before);
}

}  // namespace
}  // namespace arclha
