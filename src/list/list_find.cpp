// LIST_LFind and LIST_BFind: linear and binary search over one field of the items.
#include <cstring>

#include "arclha.h"
#include "list/list_block.h"
#include "platform/platform.h"

namespace arclha::list {
namespace {

enum class Field { kNone, kInt16, kUint16, kInt32, kUint32, kStringAddress, kInlineString };

Field FieldOf(uint32_t kind) {
    switch (kind) {
        case ARCLHA_LIST_INT16:
            return Field::kInt16;
        case ARCLHA_LIST_INT32:
            return Field::kInt32;
        case ARCLHA_LIST_UINT32:
        case 6:
        case 7:
            return Field::kUint32;
        case ARCLHA_LIST_STRING_POINTER:
            return Field::kStringAddress;
        case ARCLHA_LIST_UINT16:
            return Field::kUint16;
        case ARCLHA_LIST_INLINE_STRING:
            return Field::kInlineString;
        default:
            return Field::kNone;
    }
}

// Bytes of the item the field needs (an inline string needs room for its zero at least).
size_t FieldWidth(Field field) {
    switch (field) {
        case Field::kInt16:
        case Field::kUint16:
            return 2;
        case Field::kInt32:
        case Field::kUint32:
            return 4;
        case Field::kStringAddress:
            return sizeof(void*);
        default:
            return 1;
    }
}

int64_t ReadNumber(Field field, const uint8_t* p) {
    switch (field) {
        case Field::kInt16: {
            int16_t v;
            memcpy(&v, p, sizeof v);
            return v;
        }
        case Field::kUint16: {
            uint16_t v;
            memcpy(&v, p, sizeof v);
            return v;
        }
        case Field::kInt32: {
            int32_t v;
            memcpy(&v, p, sizeof v);
            return v;
        }
        default: {
            uint32_t v;
            memcpy(&v, p, sizeof v);
            return v;
        }
    }
}

// lstrcmpA's order, which also takes a null string (before every other one).
int CompareStrings(const char* key, const char* field) {
    if (key == nullptr || field == nullptr) return (key != nullptr) - (field != nullptr);
    return platform::CompareStringLocale(key, field);
}

class Search {
public:
    ~Search() { platform::Free(spill_); }

    // False when the kind is not searchable or its field does not lie within the item.
    bool Prepare(void* list, uint32_t kind, uint32_t offset, const void* key) {
        field_ = FieldOf(kind);
        if (field_ == Field::kNone) return false;
        itemSize_ = GetWord(list, kWordItemSize);
        offset_ = offset;
        if (uint64_t(offset) + FieldWidth(field_) > itemSize_) return false;
        key_ = key;
        if (key == nullptr && !IsString()) return false;
        if (key != nullptr && !IsString())
            keyNumber_ = ReadNumber(field_, static_cast<const uint8_t*>(key));
        return true;
    }

    // The key's order against the item's field: below, equal to or above 0. False only when
    // a string filling its item could not be copied for comparing.
    bool Compare(const uint8_t* item, int* order) {
        const uint8_t* field = item + offset_;
        const char* key = static_cast<const char*>(key_);
        switch (field_) {
            case Field::kStringAddress: {
                const char* text;
                memcpy(&text, field, sizeof text);
                *order = CompareStrings(key, text);
                return true;
            }
            case Field::kInlineString: {
                const char* text = InlineText(field);
                if (text == nullptr) return false;
                *order = CompareStrings(key, text);
                return true;
            }
            default: {
                const int64_t value = ReadNumber(field_, field);
                *order = keyNumber_ < value ? -1 : keyNumber_ > value ? 1 : 0;
                return true;
            }
        }
    }

private:
    bool IsString() const {
        return field_ == Field::kStringAddress || field_ == Field::kInlineString;
    }

    // The inline string, or a terminated copy of it when it runs to the item's end without
    // a zero (it must not be read on into the next item or past the block).
    const char* InlineText(const uint8_t* field) {
        const size_t room = itemSize_ - offset_;
        if (memchr(field, 0, room) != nullptr) return reinterpret_cast<const char*>(field);
        if (spill_ == nullptr) {
            spill_ = static_cast<char*>(platform::AllocZeroed(room + 1));
            if (spill_ == nullptr) return nullptr;
        }
        memcpy(spill_, field, room);
        spill_[room] = 0;
        return spill_;
    }

    Field field_ = Field::kNone;
    size_t itemSize_ = 0;
    size_t offset_ = 0;
    const void* key_ = nullptr;
    int64_t keyNumber_ = 0;
    char* spill_ = nullptr;
};

void StoreIndex(uint32_t* resultIndex, uint32_t value) {
    if (resultIndex != nullptr) *resultIndex = value;
}

}  // namespace
}  // namespace arclha::list

using namespace arclha::list;

extern "C" {

void* ARCLHA_CALL LIST_LFind(void* list, uint32_t kind, uint32_t fieldOffset, const void* key,
                             uint32_t* resultIndex) {
    if (!IsValidHandle(list) || GetWord(list, kWordCount) == 0) {
        StoreIndex(resultIndex, 0);
        return nullptr;
    }
    Search search;
    if (!search.Prepare(list, kind, fieldOffset, key)) return nullptr;
    const uint32_t count = GetWord(list, kWordCount);
    for (uint32_t i = 0; i < count; ++i) {
        int order = 0;
        if (!search.Compare(ItemAt(list, i), &order)) return nullptr;
        if (order == 0) {
            StoreIndex(resultIndex, i);
            return ItemAt(list, i);
        }
    }
    StoreIndex(resultIndex, count);
    return nullptr;
}

void* ARCLHA_CALL LIST_BFind(void* list, uint32_t kind, uint32_t fieldOffset, const void* key,
                             uint32_t* resultIndex) {
    if (!IsValidHandle(list) || GetWord(list, kWordCount) == 0) {
        StoreIndex(resultIndex, 0);
        return nullptr;
    }
    Search search;
    if (!search.Prepare(list, kind, fieldOffset, key)) return nullptr;
    uint32_t lo = 0;
    uint32_t hi = GetWord(list, kWordCount);
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        int order = 0;
        if (!search.Compare(ItemAt(list, mid), &order)) return nullptr;
        if (order < 0) {
            hi = mid;
        } else if (order > 0) {
            lo = mid + 1;
        } else {
            StoreIndex(resultIndex, mid);
            return ItemAt(list, mid);
        }
    }
    StoreIndex(resultIndex, hi);
    return nullptr;
}

}  // extern "C"
