// Every write, seek, length change, write-back to disk, rename and allocation of a change
// and the pack after it fails in turn, for every n until the operation succeeds. After
// each, the host either packs again or closes at once; then a fresh open of the file must
// find the old archive or the new one, entry for entry and byte for byte, and never
// anything else. Both ways of packing: into a copy (the archive alone in its folder) and in
// place (a second hard link keeps the file from being replaced).
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "platform/test_hooks.h"
#include "reliability_support.h"

namespace reliability {
namespace {

namespace hooks = arclha::platform::testing;
using hooks::FaultKind;

constexpr uint32_t kMaxRounds = 5000;

Entry File(int level, const std::string& name, size_t size, uint32_t seed) {
    return Stored(level, "", name, Pattern(size, seed));
}

// Data that take several copy chunks, and data of a few bytes.
std::vector<Entry> FiveEntries(int level) {
    return {File(level, "a.bin", 40000, 1), File(level, "b.bin", 100, 2),
            File(level, "c.bin", 70000, 3), File(level, "d.bin", 10, 4),
            File(level, "e.bin", 33000, 5)};
}

struct Operation {
    const char* name;
    std::vector<Entry> entries;
    std::function<int32_t(ARCLHA_HANDLE)> change;
    Contents after;  // once the change is packed
    // A failed change leaves the file byte for byte as it was.
    bool identicalOnFailure = false;
};

// Text that compresses, and takes several chunks of the transfer.
Bytes Text(size_t size) {
    Bytes text;
    const std::string words = "the archive keeps every byte of the file it is given; ";
    while (text.size() < size) text.insert(text.end(), words.begin(), words.end());
    text.resize(size);
    return text;
}

std::vector<Operation> Operations(const fs::path& sources) {
    std::vector<Operation> ops;
    {
        // Added through the encoder, between entries stored before.
        const fs::path source = sources / "added.txt";
        const Bytes text = Text(30000);
        WriteAll(source, text);
        auto entries = FiveEntries(2);
        Contents after = ContentsOf(entries);
        after["added.txt"] = text;
        ops.push_back({"add a file, level 2", entries,
                       [source](ARCLHA_HANDLE h) {
                           return ZipAddFileEx(h, LibraryPath(source).c_str(), nullptr, nullptr, 1,
                                               nullptr, nullptr, 0, 2);
                       },
                       after, true});
    }
    {
        // Data that do not compress: stored again over the longer compressed output, which
        // must not stay behind the entry.
        const fs::path source = sources / "random.bin";
        const Bytes random = Pattern(20000, 7);
        WriteAll(source, random);
        auto entries = FiveEntries(1);
        Contents after = ContentsOf(entries);
        after["random.bin"] = random;
        ops.push_back({"add data that do not compress, level 1", entries,
                       [source](ARCLHA_HANDLE h) {
                           return ZipAddFileEx(h, LibraryPath(source).c_str(), nullptr, nullptr, 1,
                                               nullptr, nullptr, 0, 1);
                       },
                       after, true});
    }
    // The same through the -lh7- encoder: text across its window, and data stored again.
    for (const auto& [name, data] :
         {std::pair<std::string, Bytes>{"wide.txt", Text(100000)},
          std::pair<std::string, Bytes>{"wide.bin", Pattern(20000, 8)}}) {
        const fs::path source = sources / name;
        WriteAll(source, data);
        auto entries = FiveEntries(2);
        Contents after = ContentsOf(entries);
        after[name] = data;
        ops.push_back({name == "wide.txt" ? "add text with method 17" : "add random with method 17",
                       entries,
                       [source](ARCLHA_HANDLE h) {
                           return ZipAddFileEx(h, LibraryPath(source).c_str(), nullptr, nullptr,
                                               ARCLHA_METHOD_LH7, nullptr, nullptr, 0, 2);
                       },
                       after, true});
    }
    {
        auto entries = FiveEntries(1);
        Contents after = ContentsOf(entries);
        after.erase("a.bin");
        ops.push_back({"delete the first entry, level 1", entries,
                       [](ARCLHA_HANDLE h) { return ZipDeleteFile(h, "a.bin", 0); }, after});
    }
    {
        // Nothing moves: the pack only cuts the file's end.
        auto entries = FiveEntries(0);
        Contents after = ContentsOf(entries);
        after.erase("e.bin");
        ops.push_back({"delete the last entry, level 0", entries,
                       [](ARCLHA_HANDLE h) { return ZipDeleteFile(h, "e.bin", 0); }, after});
    }
    {
        auto entries = FiveEntries(2);
        Contents after = ContentsOf(entries);
        after.erase("c.bin");
        ops.push_back({"delete a middle entry, level 2", entries,
                       [](ARCLHA_HANDLE h) { return ZipDeleteFile(h, "c.bin", 0); }, after});
    }
    {
        // A longer name no longer fits the header: the entry is written anew at the end.
        auto entries = FiveEntries(1);
        Contents after = ContentsOf(entries);
        after["a-much-longer-name.bin"] = after["a.bin"];
        after.erase("a.bin");
        ops.push_back({"rename the first entry, level 1", entries,
                       [](ARCLHA_HANDLE h) {
                           const char name[] = "a-much-longer-name.bin";
                           return ZipSetFileInfo(h, "a.bin", nullptr, 0, ARCLHA_FILE_NAME, name,
                                                 sizeof name);
                       },
                       after});
    }
    return ops;
}

enum class Path { kCopy, kInPlace };
// After a failed pack: pack again; close; or change an entry's time first (a failed pack
// must leave the handle able to change the archive).
enum class Finish { kPackAgain, kClose, kChangeThenPack };

class FaultSweep : public ::testing::Test {
protected:
    void TearDown() override { hooks::ClearFaults(); }

    fs::path Archive() const { return work_ / "a.lzh"; }

    void Prepare(const Operation& op, Path path) {
        std::error_code ignored;
        fs::remove_all(work_.path(), ignored);
        fs::create_directories(work_.path());
        WriteAll(Archive(), extract_test::Archive(op.entries));
        if (path == Path::kInPlace) fs::create_hard_link(Archive(), work_ / "link.lzh");
    }

    void Sweep(const Operation& op, const Fault& fault, Path path, Finish finish) {
        SCOPED_TRACE(testing::Message() << op.name << ", " << fault.name
                                        << (path == Path::kCopy ? ", copy" : ", in place")
                                        << (finish == Finish::kPackAgain ? ", packed again"
                                            : finish == Finish::kClose   ? ", closed"
                                                                         : ", changed and packed"));
        // What a fresh open finds once the change is made and before it is packed: the
        // change may have appended a new copy of an entry that a scan finds.
        Prepare(op, path);
        Contents before;
        {
            ARCLHA_HANDLE handle = nullptr;
            ASSERT_EQ(
                ZipOpen(LibraryPath(Archive()).c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr),
                0);
            ASSERT_EQ(op.change(handle), 0);
            before = FreshContents(Archive(), out_);
            EXPECT_EQ(ZipClose(handle), 0);
        }
        const Contents unchanged = ContentsOf(op.entries);
        const std::vector<std::string> names = path == Path::kCopy
                                                   ? std::vector<std::string>{"a.lzh"}
                                                   : std::vector<std::string>{"a.lzh", "link.lzh"};
        for (uint32_t n = 1;; ++n) {
            ASSERT_LT(n, kMaxRounds) << "the operation never succeeded";
            SCOPED_TRACE(testing::Message() << "n = " << n);
            Prepare(op, path);
            ARCLHA_HANDLE handle = nullptr;
            ASSERT_EQ(
                ZipOpen(LibraryPath(Archive()).c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr),
                0);
            hooks::ClearFaults();
            hooks::InjectFault(fault.kind, n, fault.code);
            const int32_t changed = op.change(handle);
            const int32_t packed = changed == 0 ? ZipPack(handle) : -1;
            hooks::ClearFaults();

            if (changed == 0 && packed == 0) {
                EXPECT_EQ(ZipClose(handle), 0);
                EXPECT_EQ(FreshContents(Archive(), out_), op.after);
                EXPECT_EQ(FolderNames(work_.path()), names);
                if (path == Path::kInPlace) {
                    EXPECT_EQ(FreshContents(work_ / "link.lzh", out_), op.after);
                }
                return;
            }
            if (changed != 0) {
                EXPECT_EQ(ZipClose(handle), 0);
                EXPECT_EQ(FreshContents(Archive(), out_), unchanged);
                if (op.identicalOnFailure) {
                    EXPECT_TRUE(ReadAll(Archive()) == extract_test::Archive(op.entries))
                        << "the change returned " << changed;
                }
                continue;
            }
            // A failed pack into a copy leaves the archive as it was, or packed when only the
            // write-back of the folder after the replacement failed (said all the same); one
            // in place may leave it half moved, and only the next pack (or the close)
            // completes it.
            bool folderOnly = false;
            if (path == Path::kCopy) {
                const Contents found = FreshContents(Archive(), out_);
                folderOnly = fault.kind == hooks::FaultKind::kFlush && found == op.after;
                if (!folderOnly) {
                    EXPECT_EQ(found, before);
                }
                EXPECT_EQ(FolderNames(work_.path()), names);
            }
            SCOPED_TRACE(testing::Message() << "the pack returned " << packed);
            if (finish == Finish::kChangeThenPack) {
                const uint8_t timeDate[4] = {0x21, 0x60, 0x55, 0x5A};  // 2025-02-21 12:01:02
                EXPECT_EQ(
                    ZipSetFileInfo(handle, nullptr, nullptr, 0, ARCLHA_FILE_TIME_DATE, timeDate, 4),
                    0);
            }
            if (finish != Finish::kClose) {
                EXPECT_EQ(ZipPack(handle), 0);
                EXPECT_EQ(ZipClose(handle), 0);
                EXPECT_EQ(FreshContents(Archive(), out_), op.after);
            } else {
                // The close completes a pack in place that stopped part-way; a pack that
                // failed before it moved anything leaves the archive as it was.
                EXPECT_EQ(ZipClose(handle), 0);
                const Contents found = FreshContents(Archive(), out_);
                if (path == Path::kCopy) {
                    EXPECT_EQ(found, folderOnly ? op.after : before);
                } else if (found != before) {
                    EXPECT_EQ(found, op.after);
                }
            }
            EXPECT_EQ(FolderNames(work_.path()), names);
            if (HasFailure()) return;
        }
    }

    void SweepAll(Path path) {
        for (const Operation& op : Operations(sources_.path())) {
            for (const Fault& fault : kFaults) {
                for (Finish finish :
                     {Finish::kPackAgain, Finish::kClose, Finish::kChangeThenPack}) {
                    Sweep(op, fault, path, finish);
                    if (HasFailure()) return;
                }
            }
        }
    }

    TempDir work_;
    TempDir out_;
    TempDir sources_;
};

TEST_F(FaultSweep, PackIntoACopyLeavesTheOldArchiveOrTheNewOne) {
    SweepAll(Path::kCopy);
}

TEST_F(FaultSweep, PackInPlaceIsCompletedByTheNextPackOrTheClose) {
    SweepAll(Path::kInPlace);
}

// Creating and packing an empty archive: afterwards there is no file, or an empty archive.
TEST_F(FaultSweep, CreateLeavesNothingOrAnEmptyArchive) {
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        for (uint32_t n = 1;; ++n) {
            ASSERT_LT(n, kMaxRounds);
            std::error_code ignored;
            fs::remove(Archive(), ignored);
            hooks::ClearFaults();
            hooks::InjectFault(fault.kind, n, fault.code);
            ARCLHA_HANDLE handle = nullptr;
            int32_t r =
                ZipCreate(LibraryPath(Archive()).c_str(), ARCLHA_TYPE_LHA, &handle, nullptr);
            if (r == 0) r = ZipPack(handle);
            hooks::ClearFaults();
            if (handle != nullptr) {
                EXPECT_EQ(ZipClose(handle), 0);
            }
            if (fs::exists(Archive())) {
                EXPECT_EQ(FreshContents(Archive(), out_), Contents{});
            }
            if (r == 0) break;
        }
    }
}

}  // namespace
}  // namespace reliability
