// The LIST_* container: one movable global block holding the header words and the items.
#include <climits>
#include <cstring>

#include "arclha.h"
#include "list/list_block.h"
#include "platform/platform.h"

namespace arclha::list {
namespace {

uint8_t* BlockOf(void* handle) {
    return static_cast<uint8_t*>(handle) - kHeaderSize;
}

// Fills slot `slot` (a byte offset) with the item that was at byte offset `from` of the
// items before the items from the slot on moved up by one item. The part of the old item
// below the slot is still in place, the rest has moved up with the others.
void CopyMovedItem(uint8_t* items, size_t itemSize, size_t slot, size_t from) {
    size_t low = 0;
    if (from < slot) {
        low = (from + itemSize < slot ? from + itemSize : slot) - from;
        memcpy(items + slot, items + from, low);
    }
    memcpy(items + slot + low, items + from + low + itemSize, itemSize - low);
}

}  // namespace
}  // namespace arclha::list

using namespace arclha::list;

extern "C" {

void* ARCLHA_CALL LIST_Malloc(uint32_t capacity, uint32_t itemSize) {
    size_t size = 0;
    if (!BlockSize(itemSize, capacity, &size)) return nullptr;
    auto* block = static_cast<uint8_t*>(arclha::platform::GlobalBlockAlloc(size));
    if (block == nullptr) return nullptr;
    void* handle = block + kHeaderSize;
    SetWord(handle, kWordMagic, kMagic);
    SetWord(handle, kWordItemSize, itemSize);
    SetWord(handle, kWordCount, 0);
    SetWord(handle, kWordCapacity, capacity);
    SetWord(handle, kWordGrowth, capacity);
    SetWord(handle, kWordCurrent, 0);
    SetWord(handle, kWordReserved, 0);
    return handle;
}

void* ARCLHA_CALL LIST_Realloc(void* list, uint32_t newCapacity) {
    if (!IsValidHandle(list)) return nullptr;
    // Refused rather than leaving a count above the capacity.
    if (newCapacity < GetWord(list, kWordCount)) return nullptr;
    size_t size = 0;
    if (!BlockSize(GetWord(list, kWordItemSize), newCapacity, &size)) return nullptr;
    auto* block = static_cast<uint8_t*>(arclha::platform::GlobalBlockRealloc(BlockOf(list), size));
    if (block == nullptr) return nullptr;
    void* handle = block + kHeaderSize;
    SetWord(handle, kWordCapacity, newCapacity);
    return handle;
}

int32_t ARCLHA_CALL LIST_Free(void* list) {
    if (!IsValidHandle(list)) return 0;
    SetWord(list, kWordMagic, 0);  // a stale copy of the handle no longer looks valid
    arclha::platform::GlobalBlockFree(BlockOf(list));
    return 1;
}

int32_t ARCLHA_CALL LIST_IsValid(void* list) {
    return IsValidHandle(list) ? 1 : 0;
}

uint32_t ARCLHA_CALL LIST_GetCount(void* list) {
    return IsValidHandle(list) ? GetWord(list, kWordCount) : 0;
}

int32_t ARCLHA_CALL LIST_Insert(void** list, const void* item, uint32_t index) {
    if (list == nullptr || !IsValidHandle(*list)) return -1;
    void* handle = *list;
    const size_t itemSize = GetWord(handle, kWordItemSize);
    const uint32_t count = GetWord(handle, kWordCount);
    if (count >= uint32_t(INT32_MAX)) return -1;  // the new index could not be returned

    // An item taken from this list itself moves with the block and with the shift below;
    // remember it by its offset.
    const size_t used = size_t(count) * itemSize;
    const uintptr_t first = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t at = reinterpret_cast<uintptr_t>(item);
    const bool inside = item != nullptr && itemSize != 0 && at >= first && at - first <= used &&
                        used - (at - first) >= itemSize;

    const uint32_t capacity = GetWord(handle, kWordCapacity);
    if (count >= capacity) {
        const uint32_t growth = GetWord(handle, kWordGrowth);
        if (growth == 0 || capacity > UINT32_MAX - growth) return -1;
        void* grown = LIST_Realloc(handle, capacity + growth);
        if (!IsValidHandle(grown)) return -1;
        handle = grown;
    }
    if (index > count) index = count;

    auto* items = static_cast<uint8_t*>(handle);
    const size_t slot = size_t(index) * itemSize;
    memmove(items + slot + itemSize, items + slot, used - slot);
    if (item == nullptr) {
        memset(items + slot, 0, itemSize);
    } else if (inside) {
        CopyMovedItem(items, itemSize, slot, at - first);
    } else {
        memcpy(items + slot, item, itemSize);
    }
    SetWord(handle, kWordCount, count + 1);
    *list = handle;
    return int32_t(index);
}

int32_t ARCLHA_CALL LIST_Append(void** list, const void* item) {
    return LIST_Insert(list, item, 0xFFFFFFFFu);
}

void* ARCLHA_CALL LIST_New(void** list) {
    const int32_t index = LIST_Append(list, nullptr);
    if (index < 0) return nullptr;
    return ItemAt(*list, uint32_t(index));
}

int32_t ARCLHA_CALL LIST_Delete(void* list, uint32_t index) {
    if (!IsValidHandle(list)) return 0;
    const uint32_t count = GetWord(list, kWordCount);
    if (index >= count) return 0;
    const size_t itemSize = GetWord(list, kWordItemSize);
    uint8_t* slot = ItemAt(list, index);
    memmove(slot, slot + itemSize, size_t(count - index - 1) * itemSize);
    SetWord(list, kWordCount, count - 1);
    return 1;
}

void* ARCLHA_CALL LIST_GetFirstItem(void* list) {
    if (!IsValidHandle(list) || GetWord(list, kWordCount) == 0) return nullptr;
    SetWord(list, kWordCurrent, 0);
    return list;
}

void* ARCLHA_CALL LIST_GetNextItem(void* list) {
    if (!IsValidHandle(list)) return nullptr;
    const uint32_t count = GetWord(list, kWordCount);
    const uint32_t current = GetWord(list, kWordCurrent);
    if (count == 0 || current >= count - 1) return nullptr;
    SetWord(list, kWordCurrent, current + 1);
    return ItemAt(list, current + 1);
}

void* ARCLHA_CALL LIST_GetCurrentItem(void* list) {
    if (!IsValidHandle(list)) return nullptr;
    // Deletions do not move the current index; one left at or past the end names no item.
    const uint32_t current = GetWord(list, kWordCurrent);
    if (current >= GetWord(list, kWordCount)) return nullptr;
    return ItemAt(list, current);
}

void* ARCLHA_CALL LIST_SetCurrentItem(void* list, uint32_t index) {
    if (!IsValidHandle(list) || index >= GetWord(list, kWordCount)) return nullptr;
    SetWord(list, kWordCurrent, index);
    return ItemAt(list, index);
}

}  // extern "C"
