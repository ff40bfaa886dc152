// The LIST_* container through its exports, as a host sees it: the handle addresses the
// items and the header words lie just before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "arclha.h"
#include "list/list_block.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace {

constexpr uint32_t kMagic = 0x484C5453;

uint32_t HeaderWord(void* list, int offset) {
    const uint8_t* p = static_cast<const uint8_t*>(list) + offset;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t Capacity(void* list) {
    return HeaderWord(list, -16);
}
uint32_t CurrentIndex(void* list) {
    return HeaderWord(list, -8);
}

uint32_t ItemU32(void* list, uint32_t index) {
    uint32_t value;
    memcpy(&value, static_cast<uint8_t*>(list) + index * 4, 4);
    return value;
}

// A list of 32-bit items holding `values`.
void* MakeU32List(uint32_t capacity, const std::vector<uint32_t>& values) {
    void* list = LIST_Malloc(capacity, 4);
    for (uint32_t v : values) EXPECT_GE(LIST_Append(&list, &v), 0);
    return list;
}

std::vector<uint32_t> ItemsOf(void* list) {
    std::vector<uint32_t> items;
    for (uint32_t i = 0; i < LIST_GetCount(list); ++i) items.push_back(ItemU32(list, i));
    return items;
}

TEST(ListApi, NewListHasItsHeaderAndGrowsByItsInitialCapacity) {
    void* list = LIST_Malloc(100, 4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(LIST_IsValid(list), 1);
    EXPECT_EQ(HeaderWord(list, -28), kMagic);
    EXPECT_EQ(HeaderWord(list, -24), 4u);    // item size
    EXPECT_EQ(HeaderWord(list, -20), 0u);    // count
    EXPECT_EQ(HeaderWord(list, -16), 100u);  // capacity
    EXPECT_EQ(HeaderWord(list, -12), 100u);  // growth step
    EXPECT_EQ(HeaderWord(list, -8), 0u);     // current index
    EXPECT_EQ(HeaderWord(list, -4), 0u);     // reserved
    EXPECT_EQ(LIST_GetCount(list), 0u);

    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(LIST_Append(&list, &i), int32_t(i));
    EXPECT_EQ(Capacity(list), 100u);
    const uint32_t extra = 100;
    ASSERT_EQ(LIST_Append(&list, &extra), 100);  // the 101st insertion grows the block
    EXPECT_EQ(Capacity(list), 200u);
    EXPECT_EQ(LIST_GetCount(list), 101u);
    for (uint32_t i = 0; i <= 100; ++i) ASSERT_EQ(ItemU32(list, i), i);
    // The added room is zero-filled.
    for (uint32_t i = 101; i < 200; ++i) ASSERT_EQ(ItemU32(list, i), 0u);
    EXPECT_EQ(LIST_Free(list), 1);
}

TEST(ListApi, InsertPlacesItemsAndClampsTheIndex) {
    void* list = MakeU32List(4, {10, 20, 30});
    const uint32_t seven = 7;
    EXPECT_EQ(LIST_Insert(&list, &seven, 7), 3);  // beyond the count: appended
    const uint32_t five = 5;
    EXPECT_EQ(LIST_Insert(&list, &five, 0), 0);
    EXPECT_EQ(LIST_Insert(&list, nullptr, 2), 2);  // a zero-filled item
    const uint32_t nine = 9;
    EXPECT_EQ(LIST_Append(&list, &nine), 6);
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{5, 10, 0, 20, 30, 7, 9}));

    auto* fresh = static_cast<uint8_t*>(LIST_New(&list));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh, static_cast<uint8_t*>(list) + 7 * 4);
    EXPECT_EQ(ItemU32(list, 7), 0u);
    EXPECT_EQ(LIST_GetCount(list), 8u);
    LIST_Free(list);
}

TEST(ListApi, InsertCopiesAnItemTakenFromTheSameList) {
    // The source item moves when the items shift and when the full block grows.
    struct Case {
        uint32_t source;
        uint32_t index;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {2, 0, {3, 1, 2, 3}},
        {0, 3, {1, 2, 3, 1}},
        {1, 1, {1, 2, 2, 3}},
        {0, 1, {1, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << " index " << c.index);
        for (uint32_t capacity : {3u, 8u}) {  // full (grows) and with room
            void* list = MakeU32List(capacity, {1, 2, 3});
            void* item = LIST_SetCurrentItem(list, c.source);
            ASSERT_EQ(LIST_Insert(&list, item, c.index), int32_t(c.index));
            EXPECT_EQ(ItemsOf(list), c.expected);
            LIST_Free(list);
        }
    }
}

TEST(ListApi, DeleteRemovesOneItem) {
    void* list = MakeU32List(8, {1, 2, 3, 4});
    EXPECT_EQ(LIST_Delete(list, 4), 0);  // index = count
    EXPECT_EQ(LIST_Delete(list, 3), 1);  // the last item
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(LIST_Delete(list, 0), 1);
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(Capacity(list), 8u);  // not shrunk
    LIST_Free(list);
}

TEST(ListApi, IterationKeepsTheCurrentIndex) {
    void* empty = LIST_Malloc(4, 4);
    EXPECT_EQ(LIST_GetFirstItem(empty), nullptr);
    EXPECT_EQ(LIST_GetNextItem(empty), nullptr);
    EXPECT_EQ(LIST_GetCurrentItem(empty), nullptr);
    EXPECT_EQ(LIST_SetCurrentItem(empty, 0), nullptr);
    LIST_Free(empty);

    void* list = MakeU32List(4, {1, 2, 3});
    auto* items = static_cast<uint8_t*>(list);
    EXPECT_EQ(LIST_GetFirstItem(list), items);
    EXPECT_EQ(LIST_GetNextItem(list), items + 4);
    EXPECT_EQ(LIST_GetNextItem(list), items + 8);
    EXPECT_EQ(LIST_GetNextItem(list), nullptr);  // at the last item
    EXPECT_EQ(CurrentIndex(list), 2u);
    EXPECT_EQ(LIST_GetCurrentItem(list), items + 8);
    EXPECT_EQ(LIST_SetCurrentItem(list, 3), nullptr);
    EXPECT_EQ(CurrentIndex(list), 2u);
    EXPECT_EQ(LIST_SetCurrentItem(list, 1), items + 4);
    EXPECT_EQ(LIST_GetCurrentItem(list), items + 4);
    EXPECT_EQ(LIST_GetFirstItem(list), items);
    EXPECT_EQ(CurrentIndex(list), 0u);

    // Deletion leaves the current index; once it is past the end it names no item.
    LIST_SetCurrentItem(list, 2);
    LIST_Delete(list, 2);
    EXPECT_EQ(CurrentIndex(list), 2u);
    EXPECT_EQ(LIST_GetCurrentItem(list), nullptr);
    EXPECT_EQ(LIST_GetNextItem(list), nullptr);
    LIST_Free(list);
}

// Every function refuses a handle that is null or whose magic is gone, and writes nothing.
void ExpectRefused(void* list) {
    void* handle = list;
    const uint32_t value = 1;
    EXPECT_EQ(LIST_IsValid(list), 0);
    EXPECT_EQ(LIST_GetCount(list), 0u);
    EXPECT_EQ(LIST_Insert(&handle, &value, 0), -1);
    EXPECT_EQ(LIST_Append(&handle, &value), -1);
    EXPECT_EQ(LIST_New(&handle), nullptr);
    EXPECT_EQ(handle, list);
    EXPECT_EQ(LIST_Delete(list, 0), 0);
    EXPECT_EQ(LIST_GetFirstItem(list), nullptr);
    EXPECT_EQ(LIST_GetNextItem(list), nullptr);
    EXPECT_EQ(LIST_GetCurrentItem(list), nullptr);
    EXPECT_EQ(LIST_SetCurrentItem(list, 0), nullptr);
    EXPECT_EQ(LIST_Realloc(list, 10), nullptr);
    uint32_t index = 77;
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_UINT32, 0, &value, &index), nullptr);
    EXPECT_EQ(index, 0u);
    index = 77;
    EXPECT_EQ(LIST_BFind(list, ARCLHA_LIST_UINT32, 0, &value, &index), nullptr);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(LIST_Free(list), 0);
}

TEST(ListApi, InvalidHandlesAreRefused) {
    {
        SCOPED_TRACE("null handle");
        ExpectRefused(nullptr);
        EXPECT_EQ(LIST_Insert(nullptr, nullptr, 0), -1);
        EXPECT_EQ(LIST_Append(nullptr, nullptr), -1);
        EXPECT_EQ(LIST_New(nullptr), nullptr);
    }
    {
        SCOPED_TRACE("overwritten magic");
        void* list = MakeU32List(4, {1, 2});
        auto* magic = static_cast<uint8_t*>(list) - 28;
        magic[3] ^= 0xFF;
        ExpectRefused(list);
        EXPECT_EQ(HeaderWord(list, -20), 2u);  // untouched
        EXPECT_EQ(ItemsOf(list).size(), 0u);   // GetCount says 0
        magic[3] ^= 0xFF;
        EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(LIST_Free(list), 1);
    }
}

TEST(ListApi, ListOfCapacityZeroCannotGrow) {
    void* list = LIST_Malloc(0, 4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(LIST_IsValid(list), 1);
    void* before = list;
    const uint32_t value = 1;
    EXPECT_EQ(LIST_Append(&list, &value), -1);
    EXPECT_EQ(LIST_Insert(&list, nullptr, 0), -1);
    EXPECT_EQ(LIST_New(&list), nullptr);
    EXPECT_EQ(list, before);
    EXPECT_EQ(LIST_GetCount(list), 0u);
    // It can still be given room explicitly.
    list = LIST_Realloc(list, 2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(LIST_Append(&list, &value), 0);
    EXPECT_EQ(LIST_Free(list), 1);
}

TEST(ListApi, ReallocResizesButNeverBelowTheCount) {
    void* list = MakeU32List(4, {1, 2, 3});
    EXPECT_EQ(LIST_Realloc(list, 2), nullptr);  // would lose an item
    EXPECT_EQ(LIST_IsValid(list), 1);
    EXPECT_EQ(Capacity(list), 4u);
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{1, 2, 3}));

    list = LIST_Realloc(list, 50);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Capacity(list), 50u);
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{1, 2, 3}));
    for (uint32_t i = 3; i < 50; ++i) ASSERT_EQ(ItemU32(list, i), 0u);

    list = LIST_Realloc(list, 3);  // down to the count
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Capacity(list), 3u);
    EXPECT_EQ(HeaderWord(list, -12), 4u);  // the growth step stays
    const uint32_t four = 4;
    EXPECT_EQ(LIST_Append(&list, &four), 3);
    EXPECT_EQ(Capacity(list), 7u);
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{1, 2, 3, 4}));
    LIST_Free(list);
}

// Capacity times item size, plus the header, is worked out in 64 bits: where it does not fit
// the address space (32-bit builds) the list is refused; where it does (64-bit builds) it
// is the true size, never a wrapped one. Blocks that large are not allocated here.
TEST(ListApi, SizesThatDoNotFitTheAddressSpaceAreRefused) {
    const uint64_t header = arclha::list::kHeaderSize;
    size_t size = 0;
    if (sizeof(size_t) > 4) {
        ASSERT_TRUE(arclha::list::BlockSize(4, 0x40000000, &size));
        EXPECT_EQ(uint64_t(size), 0x100000000u + header);
        ASSERT_TRUE(arclha::list::BlockSize(0xFFFFFFFF, 0xFFFFFFFF, &size));
        EXPECT_EQ(uint64_t(size), 0xFFFFFFFE00000001u + header);
        return;
    }
    EXPECT_FALSE(arclha::list::BlockSize(4, 0x40000000, &size));
    EXPECT_FALSE(arclha::list::BlockSize(0xFFFFFFFF, 0xFFFFFFFF, &size));
    EXPECT_EQ(LIST_Malloc(0x40000000, 4), nullptr);  // 4 GiB + 28 would wrap to 28
    EXPECT_EQ(LIST_Malloc(0xFFFFFFFF, 0xFFFFFFFF), nullptr);
    void* list = MakeU32List(2, {1, 2});
    EXPECT_EQ(LIST_Realloc(list, 0x40000000), nullptr);
    EXPECT_EQ(Capacity(list), 2u);
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{1, 2}));
    LIST_Free(list);
}

// ---- Searching --------------------------------------------------------------------------

constexpr uint32_t kItemSize = 12;
constexpr uint32_t kFieldOffset = 4;

// Little-endian bytes of a field of `width` bytes (two's complement for negative values).
void PutField(uint8_t* p, int64_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(uint64_t(value) >> (8 * i));
}

struct NumericCase {
    uint32_t kind;
    uint32_t width;
    std::vector<int64_t> sorted;  // ascending in the kind's order
    int64_t missing;
    uint32_t insertionPoint;  // where BFind places `missing`
};

TEST(ListApi, NumericSearchesUseTheFieldsWidthAndSignedness) {
    const NumericCase cases[] = {
        {ARCLHA_LIST_INT32, 4, {1, 3, 7}, 5, 2},
        {ARCLHA_LIST_INT16, 2, {-32768, -300, -1, 0, 7, 32767}, -2, 2},
        {ARCLHA_LIST_UINT16, 2, {1, 7, 0x7FFF, 0x8000, 0xFFFF}, 0x9000, 4},
        {ARCLHA_LIST_INT32, 4, {INT32_MIN, -70000, -1, 0, 5, INT32_MAX}, 6, 5},
        {ARCLHA_LIST_UINT32, 4, {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}, 0x80000001, 4},
        {6, 4, {0, 0x10000, 0x80000000, 0xFFFFFFFE}, 0xFFFFFFFF, 4},
        {7, 4, {2, 4, 0x90000000}, 0, 0},
    };
    for (const NumericCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " missing " << c.missing);
        void* list = LIST_Malloc(uint32_t(c.sorted.size()), kItemSize);
        for (int64_t v : c.sorted) {
            auto* item = static_cast<uint8_t*>(LIST_New(&list));
            ASSERT_NE(item, nullptr);
            memset(item, 0xA5, kItemSize);  // bytes around the field must not count
            PutField(item + kFieldOffset, v, c.width);
        }
        uint8_t key[4];
        for (uint32_t i = 0; i < c.sorted.size(); ++i) {
            PutField(key, c.sorted[i], c.width);
            void* expected = static_cast<uint8_t*>(list) + i * kItemSize;
            uint32_t index = 99;
            EXPECT_EQ(LIST_LFind(list, c.kind, kFieldOffset, key, &index), expected);
            EXPECT_EQ(index, i);
            index = 99;
            EXPECT_EQ(LIST_BFind(list, c.kind, kFieldOffset, key, &index), expected);
            EXPECT_EQ(index, i);
        }
        PutField(key, c.missing, c.width);
        uint32_t index = 99;
        EXPECT_EQ(LIST_LFind(list, c.kind, kFieldOffset, key, &index), nullptr);
        EXPECT_EQ(index, c.sorted.size());
        EXPECT_EQ(LIST_BFind(list, c.kind, kFieldOffset, key, &index), nullptr);
        EXPECT_EQ(index, c.insertionPoint);
        EXPECT_EQ(LIST_BFind(list, c.kind, kFieldOffset, key, nullptr), nullptr);
        LIST_Free(list);
    }
}

TEST(ListApi, LinearSearchFindsTheFirstOfEqualItems) {
    void* list = MakeU32List(8, {4, 9, 4, 9});
    const uint32_t nine = 9;
    uint32_t index = 0;
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_UINT32, 0, &nine, &index),
              static_cast<uint8_t*>(list) + 4);
    EXPECT_EQ(index, 1u);
    LIST_Free(list);
}

TEST(ListApi, UnsupportedSearchesReturnAtOnce) {
    void* list = MakeU32List(4, {1, 2, 3});
    const uint32_t two = 2;
    struct Case {
        uint32_t kind;
        uint32_t offset;
        const void* key;
    };
    const Case cases[] = {
        {3, 0, &two},
        {9, 0, &two},
        {0xFFFFFFFF, 0, &two},
        {ARCLHA_LIST_UINT32, 1, &two},  // the field would run past the item
        {ARCLHA_LIST_INT16, 3, &two},
        {ARCLHA_LIST_INLINE_STRING, 4, "x"},  // no byte of the item left for it
        {ARCLHA_LIST_UINT32, 0, nullptr},     // no number to compare
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " offset " << c.offset);
        uint32_t index = 77;
        EXPECT_EQ(LIST_LFind(list, c.kind, c.offset, c.key, &index), nullptr);
        EXPECT_EQ(LIST_BFind(list, c.kind, c.offset, c.key, &index), nullptr);
        EXPECT_EQ(index, 77u);
    }
    LIST_Free(list);

    // An empty list answers 0 before the kind is looked at.
    void* empty = LIST_Malloc(4, 4);
    uint32_t index = 77;
    EXPECT_EQ(LIST_LFind(empty, 3, 0, &two, &index), nullptr);
    EXPECT_EQ(index, 0u);
    index = 77;
    EXPECT_EQ(LIST_BFind(empty, ARCLHA_LIST_UINT32, 0, &two, &index), nullptr);
    EXPECT_EQ(index, 0u);
    LIST_Free(empty);
}

TEST(ListApi, InlineStringSearchIsCaseSensitive) {
    // Items: a 32-bit id and a 12-byte name.
    const char* names[] = {"alpha", "bravo", "charlie", "delta"};
    void* list = LIST_Malloc(4, 16);
    for (uint32_t i = 0; i < 4; ++i) {
        auto* item = static_cast<uint8_t*>(LIST_New(&list));
        memcpy(item, &i, 4);
        memcpy(item + 4, names[i], strlen(names[i]) + 1);
    }
    uint32_t index = 0;
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_INLINE_STRING, 4, "charlie", &index),
              static_cast<uint8_t*>(list) + 32);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_INLINE_STRING, 4, "Charlie", &index), nullptr);
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(LIST_BFind(list, ARCLHA_LIST_INLINE_STRING, 4, "delta", &index),
              static_cast<uint8_t*>(list) + 48);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(LIST_BFind(list, ARCLHA_LIST_INLINE_STRING, 4, "beta", &index), nullptr);
    EXPECT_EQ(index, 1u);
    LIST_Free(list);
}

TEST(ListApi, InlineStringFillingItsItemIsReadOnlyWithinIt) {
    // Items of exactly four letters, no terminating zero; the block is full, so reading on
    // past the last item would leave it.
    void* list = LIST_Malloc(2, 4);
    memcpy(LIST_New(&list), "abcd", 4);
    memcpy(LIST_New(&list), "efgh", 4);
    uint32_t index = 0;
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_INLINE_STRING, 0, "efgh", &index),
              static_cast<uint8_t*>(list) + 4);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(LIST_BFind(list, ARCLHA_LIST_INLINE_STRING, 0, "efgh", &index),
              static_cast<uint8_t*>(list) + 4);
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_INLINE_STRING, 2, "gh", &index),
              static_cast<uint8_t*>(list) + 4);
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_INLINE_STRING, 0, "efghi", &index), nullptr);
    LIST_Free(list);
}

// 64-bit hosts read items of pointers in place (a struct of a name's address and a number,
// say): the handle is aligned for them there, through growth too. 32-bit handles stand 28
// bytes into their block, as they always have.
TEST(ListApi, HandlesOf64BitBuildsAreAlignedForPointers) {
    void* list = LIST_Malloc(1, 16);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 40; ++i) {
        ASSERT_NE(LIST_New(&list), nullptr);
        if (sizeof(void*) == 8) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(list) % 16, 0u) << "after " << i + 1 << " items";
        } else {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(list) % 8, 4u) << "after " << i + 1 << " items";
        }
    }
    LIST_Free(list);
}

TEST(ListApi, StringAddressSearch) {
    // Items: a pointer-sized id, then the address of a name (a null one sorts first).
    const char* names[] = {nullptr, "alpha", "bravo", "charlie"};
    const uint32_t width = sizeof(void*);
    void* list = LIST_Malloc(4, 2 * width);
    for (const char* name : names) {
        auto* item = static_cast<uint8_t*>(LIST_New(&list));
        memcpy(item + width, &name, width);
    }
    uint32_t index = 0;
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_STRING_POINTER, width, "bravo", &index),
              static_cast<uint8_t*>(list) + 2 * 2 * width);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(LIST_LFind(list, ARCLHA_LIST_STRING_POINTER, width, "Bravo", &index), nullptr);
    EXPECT_EQ(index, 4u);
    for (uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(LIST_BFind(list, ARCLHA_LIST_STRING_POINTER, width, names[i], &index),
                  static_cast<uint8_t*>(list) + i * 2 * width);
        EXPECT_EQ(index, i);
    }
    EXPECT_EQ(LIST_BFind(list, ARCLHA_LIST_STRING_POINTER, width, "b", &index), nullptr);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(LIST_BFind(list, ARCLHA_LIST_STRING_POINTER, width, "zulu", &index), nullptr);
    EXPECT_EQ(index, 4u);
    LIST_Free(list);
}

#ifdef ARCLHA_TEST_HOOKS
namespace hooks = arclha::platform::testing;

TEST(ListApi, FailedAllocationLeavesTheListAsItWas) {
    hooks::ClearFaults();
    hooks::InjectFault(hooks::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(LIST_Malloc(4, 4), nullptr);

    void* list = MakeU32List(2, {1, 2});
    void* before = list;
    hooks::InjectFault(hooks::FaultKind::kAlloc, 1, 0);
    const uint32_t three = 3;
    EXPECT_EQ(LIST_Append(&list, &three), -1);
    EXPECT_EQ(list, before);
    EXPECT_EQ(LIST_IsValid(list), 1);
    EXPECT_EQ(Capacity(list), 2u);
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{1, 2}));
    hooks::InjectFault(hooks::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(LIST_New(&list), nullptr);
    hooks::InjectFault(hooks::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(LIST_Realloc(list, 10), nullptr);
    EXPECT_EQ(ItemsOf(list), (std::vector<uint32_t>{1, 2}));
    hooks::ClearFaults();
    EXPECT_EQ(LIST_Append(&list, &three), 2);
    LIST_Free(list);
}
#endif

}  // namespace
