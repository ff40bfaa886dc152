// A close without a pack after a change that failed: the change wrote its copy of an entry
// into the room an earlier add reserved, and a fresh open must not find that copy.
#include <gtest/gtest.h>

#include "platform/test_hooks.h"
#include "reliability_support.h"

namespace reliability {
namespace {

namespace hooks = arclha::platform::testing;

TEST(CloseAfterFailure, AFailedChangeLeavesNoEntryBehind) {
    TempDir work;
    TempDir out;
    const fs::path archive = work / "a.lzh";
    WriteAll(work / "a.bin", Pattern(40000, 1));
    WriteAll(work / "b.bin", Pattern(3000, 2));
    const Contents expected = {{"a.bin", Pattern(40000, 1)}, {"b.bin", Pattern(3000, 2)}};
    for (uint32_t n = 1;; ++n) {
        ASSERT_LT(n, 200u);
        std::error_code ignored;
        fs::remove(archive, ignored);
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipCreate(LibraryPath(archive).c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
        for (const char* name : {"a.bin", "b.bin"}) {
            ASSERT_EQ(ZipAddFileEx(handle, LibraryPath(work / name).c_str(), nullptr, nullptr, 1,
                                   nullptr, nullptr, 0, 1),
                      0);
        }
        // The longer name no longer fits the header: the entry is copied to the end.
        const char longer[] = "a-name-that-no-longer-fits.bin";
        hooks::ClearFaults();
        hooks::InjectFault(hooks::FaultKind::kWrite, n, 112);
        const int32_t r =
            ZipSetFileInfo(handle, "a.bin", nullptr, 0, ARCLHA_FILE_NAME, longer, sizeof longer);
        hooks::ClearFaults();
        EXPECT_EQ(ZipClose(handle), 0);
        if (r == ARCLHA_OK) break;
        EXPECT_EQ(FreshContents(archive, out), expected) << "write " << n << " failed: " << r;
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace reliability
