// Writing calls other than the pack, each killed at every write, write-back and rename in
// turn (a child process of this program), then judged from a fresh open: an add, a rename to
// a longer name, and a create over an existing archive of each type, each with its pack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/test_hooks.h"
#include "reliability_support.h"

namespace reliability {

namespace hooks = arclha::platform::testing;

namespace {

constexpr const char* kLongerName = "first-entry-renamed-to-a-much-longer-name.bin";

int32_t TypeOf(const std::string& scenario) {
    if (scenario == "create-zip") return ARCLHA_TYPE_ZIP;
    if (scenario == "create-arc") return ARCLHA_TYPE_ARC;
    return ARCLHA_TYPE_LHA;
}

// Ten entries of mixed levels and sizes: the archive each scenario starts from.
std::vector<Entry> StartingEntries() {
    std::vector<Entry> entries;
    for (int i = 0; i < 10; ++i) {
        const size_t size = (i % 3 == 0) ? 30000 + 1000 * i : 40 + 29 * i;
        entries.push_back(
            Stored(i % 3, "", "e" + std::to_string(i) + ".bin", Pattern(size, uint32_t(i + 7))));
    }
    return entries;
}

}  // namespace

int WriteChildMain(const char* scenario, const char* archive, const char* source, const char* kind,
                   const char* nth) {
    const std::string what = scenario;
    ARCLHA_HANDLE handle = nullptr;
    const uint32_t n = uint32_t(std::strtoul(nth, nullptr, 10));
    int32_t r = 0;
    if (what.rfind("create", 0) == 0) {
        ArmKill(kind, n);
        r = ZipCreate(archive, TypeOf(what), &handle, nullptr);
        if (r != 0) return 2;
        // ZIP and ARC archives take empty files only (nothing compresses for them).
        const uint32_t method = TypeOf(what) == ARCLHA_TYPE_LHA ? 1 : 0;
        if (method == 0) {
            r = ZipAddFile(handle, source, nullptr, "EMPTY1.TXT", 1, nullptr, nullptr, 0);
            if (r == 0)
                r = ZipAddFile(handle, source, nullptr, "EMPTY2.TXT", 1, nullptr, nullptr, 0);
        } else {
            r = ZipAddFileEx(handle, source, nullptr, "new.bin", 1, nullptr, nullptr, 0, 1);
        }
    } else {
        if (ZipOpen(archive, &handle, ARCLHA_OPEN_READ_WRITE, nullptr) != 0) return 2;
        ArmKill(kind, n);
        if (what == "add") {
            r = ZipAddFileEx(handle, source, nullptr, "new.bin", 1, nullptr, nullptr, 0, 1);
        } else {
            r = ZipSetFileInfo(handle, nullptr, nullptr, 0, ARCLHA_FILE_NAME, kLongerName,
                               uint32_t(std::strlen(kLongerName) + 1));
        }
    }
    if (r != 0) return 3;
    const int32_t packed = ZipPack(handle);
    hooks::ClearFaults();
    const int32_t closed = ZipClose(handle);
    return packed == 0 && closed == 0 ? 0 : 4;
}

namespace {

class KillScenarios : public ::testing::Test {
protected:
    void TearDown() override { hooks::ClearFaults(); }
    fs::path Archive() const { return work_ / "a.lzh"; }

    // Runs the scenario killed at every point of every kind; each kill must leave exactly
    // `before` or `after` (as a fresh open finds it, or as bytes for ZIP and ARC), and the
    // archive must take a further change and pack, leaving no temporary behind.
    void Sweep(const std::string& scenario, const Bytes& start, const Bytes& source) {
        const fs::path sourcePath = sources_.path() / (source.empty() ? "empty.txt" : "new.bin");
        WriteAll(sourcePath, source);
        // The result of an unharmed run, to tell the new archive by.
        WriteAll(Archive(), start);
        ASSERT_EQ(RunWriteChild(scenario, Archive(), sourcePath, "none", 0), 0);
        const Bytes finished = ReadAll(Archive());
        const bool lha = TypeOf(scenario) == ARCLHA_TYPE_LHA;
        WriteAll(Archive(), start);
        const Contents before = FreshContents(Archive(), out_);
        WriteAll(Archive(), finished);
        const Contents after = lha ? FreshContents(Archive(), out_) : Contents{};
        for (const char* kind : {"write", "flush", "rename"}) {
            int olds = 0;
            int news = 0;
            for (uint32_t n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << scenario << ", killed at " << kind << " " << n);
                ASSERT_LT(n, 3000u);
                std::error_code ignored;
                for (auto& item : fs::directory_iterator(work_.path())) fs::remove(item, ignored);
                WriteAll(Archive(), start);
                const int code = RunWriteChild(scenario, Archive(), sourcePath, kind, n);
                ASSERT_TRUE(code == 0 || code == hooks::kKilledExitCode) << code;
                const Bytes bytes = ReadAll(Archive());
                bool isOld = bytes == start;
                bool isNew = bytes == finished;
                if (lha) {
                    const Contents found = FreshContents(Archive(), out_);
                    isOld = found == before;
                    isNew = found == after;
                    EXPECT_TRUE(isOld || isNew) << "neither the old archive nor the new one";
                } else {
                    EXPECT_TRUE(isOld || isNew) << "the path holds neither archive";
                }
                olds += isOld ? 1 : 0;
                news += isNew ? 1 : 0;
                if (lha) ExpectChangeable();
                if (HasFailure()) return;
                if (code == 0) break;
            }
            EXPECT_GT(news, 0);
            std::printf("[ crash ] %s killed before the nth %s: %d old, %d new\n", scenario.c_str(),
                        kind, olds, news);
        }
    }

    // A further delete and pack succeed, the result reads back whole, and no temporary
    // file of a killed writer stays beside the archive.
    void ExpectChangeable() {
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipOpen(LibraryPath(Archive()).c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr),
                  0);
        Contents expected = FreshContents(Archive(), out_);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ZipDeleteFile(handle, nullptr, 0), 0);
        EXPECT_EQ(ZipPack(handle), 0);
        EXPECT_EQ(ZipClose(handle), 0);
        const Contents found = FreshContents(Archive(), out_);
        EXPECT_EQ(found.size() + 1, expected.size());
        for (const auto& [path, data] : found) EXPECT_EQ(expected[path], data) << path;
        EXPECT_EQ(FolderNames(work_.path()), std::vector<std::string>{"a.lzh"});
    }

    TempDir work_;
    TempDir sources_;
    TempDir out_;
};

TEST_F(KillScenarios, AnAddKilledAnywhereLeavesTheArchiveOrTheEntryWhole) {
    Sweep("add", extract_test::Archive(StartingEntries()), Pattern(300000, 5));
}

TEST_F(KillScenarios, ALongerRenameKilledAnywhereShowsOneNameOnly) {
    Sweep("rename", extract_test::Archive(StartingEntries()), Bytes{});
}

TEST_F(KillScenarios, ACreateOverAnArchiveKilledAnywhereLeavesTheOldOneOrTheNew) {
    for (const char* scenario : {"create-lha", "create-zip", "create-arc"}) {
        const bool lha = std::strcmp(scenario, "create-lha") == 0;
        Sweep(scenario, extract_test::Archive(StartingEntries()),
              lha ? Pattern(100000, 9) : Bytes{});
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace reliability
