// Adds and folder entries on ZIP and ARC archives with every write, seek, length change,
// write-back and allocation failing in turn: a failed call leaves the entry count as it was,
// and the archive packed afterwards is byte for byte the one packed before the call.
#include <gtest/gtest.h>

#include <functional>

#include "platform/test_hooks.h"
#include "reliability_support.h"

namespace reliability {
namespace {

namespace hooks = arclha::platform::testing;
using hooks::FaultKind;

// Checks that an operation which fails part-way can be undone on the open handle. A sweep builds a
// two-entry packed archive, keeps its bytes, arms one fault and runs one operation. After a
// failure it packs and closes with the fault disarmed, then compares the file with the kept bytes.
// The fault's number rises by one each round until the operation succeeds, and this constant stops
// a sweep that never gets there.
constexpr uint32_t kMaxRounds = 500;

// A ZIP extra block of one field of a private tag.
Bytes ExtraField(size_t size) {
    Bytes extra = Pattern(size, 9);
    extra[0] = 0xFE;
    extra[1] = 0xCA;
    extra[2] = uint8_t(size - 4);
    extra[3] = uint8_t((size - 4) >> 8);
    return extra;
}

struct Operation {
    const char* name;
    int32_t type;
    std::function<int32_t(ARCLHA_HANDLE)> run;
};

class FormatRollback : public ::testing::Test {
protected:
    void SetUp() override {
        WriteAll(sources_ / "empty.txt", Bytes{});
        fs::create_directories(sources_ / "photos");
    }
    void TearDown() override { hooks::ClearFaults(); }

    std::string Source(const char* name) const { return LibraryPath(sources_ / name); }
    fs::path Archive() const { return work_ / "a.arc"; }

    // A new archive of two entries, packed; the handle stays open.
    ARCLHA_HANDLE Prepare(int32_t type) {
        std::error_code ignored;
        fs::remove(Archive(), ignored);
        ARCLHA_HANDLE handle = nullptr;
        EXPECT_EQ(ZipCreate(LibraryPath(Archive()).c_str(), type, &handle, nullptr), 0);
        EXPECT_EQ(ZipAddFile(handle, Source("empty.txt").c_str(), "docs\\x", "one.txt", 1, nullptr,
                             nullptr, 0),
                  0);
        EXPECT_EQ(ZipAddFile(handle, Source("empty.txt").c_str(), nullptr, "two.txt", 1, nullptr,
                             nullptr, 0),
                  0);
        EXPECT_EQ(ZipPack(handle), 0);
        return handle;
    }

    // The result code is dropped: if the query writes nothing the count stays 0, which matches
    // neither the 2 nor the 3 the sweep expects.
    static uint16_t Count(ARCLHA_HANDLE handle) {
        uint16_t count = 0;
        ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, nullptr);
        return count;
    }

    void Sweep(const Operation& op, const Fault& fault) {
        SCOPED_TRACE(testing::Message() << op.name << ", " << fault.name);
        for (uint32_t n = 1;; ++n) {
            ASSERT_LT(n, kMaxRounds);
            ARCLHA_HANDLE handle = Prepare(op.type);
            ASSERT_NE(handle, nullptr);
            const Bytes packed = ReadAll(Archive());
            hooks::ClearFaults();
            // Armed only around the operation, so neither the setup before it nor the pack after
            // it can use up the count or fail from it.
            hooks::InjectFault(fault.kind, n, fault.code);
            const int32_t r = op.run(handle);
            hooks::ClearFaults();
            // Success ends the sweep: for an operation that makes k calls of this kind, n = k + 1
            // is never reached.
            if (r == ARCLHA_OK) {
                EXPECT_EQ(Count(handle), 3);
                EXPECT_EQ(ZipPack(handle), 0);
                EXPECT_EQ(ZipClose(handle), 0);
                return;
            }
            EXPECT_EQ(Count(handle), 2) << "n = " << n << ": " << r;
            EXPECT_EQ(ZipPack(handle), 0) << "n = " << n;
            EXPECT_EQ(ZipClose(handle), 0) << "n = " << n;
            EXPECT_TRUE(ReadAll(Archive()) == packed) << "n = " << n << ": " << r;
            if (HasFailure()) return;
        }
    }

    TempDir work_;
    TempDir sources_;
};

TEST_F(FormatRollback, FailedAddsAndFolderEntriesLeaveThePackedArchive) {
    const std::string empty = Source("empty.txt");
    const std::string photos = Source("photos");
    const Bytes extra = ExtraField(40000);
    // The lambdas hold references to the locals above, which outlive the loop that runs them.
    const std::vector<Operation> ops = {
        {"ZIP: add with an extra block of 40,000 bytes", ARCLHA_TYPE_ZIP,
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, empty.c_str(), nullptr, "three.txt", 1, nullptr, extra.data(),
                               uint32_t(extra.size()));
         }},
        {"ZIP: add with a password", ARCLHA_TYPE_ZIP,
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, empty.c_str(), nullptr, "three.txt", 1, "secret", nullptr, 0);
         }},
        {"ZIP: folder entry", ARCLHA_TYPE_ZIP,
         [&](ARCLHA_HANDLE h) { return ZipAddDirEntry(h, photos.c_str(), nullptr, 0, nullptr); }},
        {"ARC: add with an extra block", ARCLHA_TYPE_ARC,
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, empty.c_str(), "sub\\x", "three.txt", 1, nullptr, extra.data(),
                               uint32_t(extra.size()));
         }},
        {"PAK: add", ARCLHA_TYPE_PAK,
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, empty.c_str(), nullptr, "three.txt", 1, nullptr, nullptr, 0);
         }},
    };
    for (const Operation& op : ops) {
        for (const Fault& fault : kFaults) {
            Sweep(op, fault);
            // A fatal assertion in Sweep returns only from Sweep, so the loop has to stop here.
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace reliability
