// Entry records and the EntryTable: a LIST_* list of record pointers in archive order.
#include "core/entry_record.h"

#include <climits>
#include <cstring>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/name_index.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {

const char kSharedEmpty[1] = {0};

namespace {

constexpr uint32_t kTableStep = 100;
constexpr uint16_t kAttrDirectory = 0x10;

bool OwnsText(const char* text) {
    return text != nullptr && text != kSharedEmpty;
}

void FreeText(const char* text) {
    if (OwnsText(text)) platform::Free(const_cast<char*>(text));
}

// Replaces *field with an owned copy of text (the shared empty string for none or "").
int32_t SetText(const char** field, const char* text) {
    const char* copy = kSharedEmpty;
    if (text != nullptr && *text != 0) {
        const size_t length = strlen(text);
        char* owned = static_cast<char*>(platform::AllocZeroed(length + 1));
        if (owned == nullptr) return ARCLHA_NO_MEMORY;
        memcpy(owned, text, length);
        copy = owned;
    }
    FreeText(*field);  // after the copy: text may be the field's own string
    *field = copy;
    return ARCLHA_OK;
}

// Whether the first `length` bytes of the record's stored path (directory followed by
// name) equal key, which has exactly `length` bytes that count; ignoring case. The path is
// compared in its two parts instead of being built, so that no length can overflow a buffer.
bool StoredPathEquals(const EntryRecord* record, const char* key, size_t keyLength, size_t length) {
    if (keyLength != length || length > size_t(INT32_MAX)) return false;
    const char* directory = record->directory != nullptr ? record->directory : kSharedEmpty;
    const size_t directoryLength = strlen(directory);
    const size_t inDirectory = directoryLength < length ? directoryLength : length;
    if (CompareNames(key, directory, int32_t(inDirectory), true) != 0) return false;
    return CompareNames(key + inDirectory, record->name, int32_t(length - inDirectory), true) == 0;
}

bool EndsWithBackslash(const char* s) {
    return *s != 0 && *CharFromEnd(s, 1) == '\\';
}

// A folder entry by its attributes or by its method: writers store "-lhd-" entries with
// whatever attributes they had, and their whole path is listed as the directory. The method
// is told by its fourth character, as the header reader tells it ("-lHd-" too), so that an
// entry read as a folder is also looked up as one.
bool IsFolderEntry(const EntryRecord* record) {
    return (record->attributes & kAttrDirectory) != 0 ||
           (record->methodId[0] == '-' && record->methodId[3] == 'd');
}

// The record matches the key as stored, or (for a directory entry) when a backslash is
// added to whichever of the two does not end in one.
bool RecordMatches(const EntryRecord* record, const char* key, size_t keyLength) {
    const char* directory = record->directory != nullptr ? record->directory : kSharedEmpty;
    const size_t nameLength = strnlen(record->name, sizeof record->name);
    const size_t pathLength = strlen(directory) + nameLength;
    if (StoredPathEquals(record, key, keyLength, pathLength)) return true;
    if (!IsFolderEntry(record) || keyLength == 0 || pathLength == 0) return false;
    const bool keySlash = EndsWithBackslash(key);
    const bool pathSlash =
        nameLength != 0 ? EndsWithBackslash(record->name) : EndsWithBackslash(directory);
    if (keySlash && !pathSlash) return StoredPathEquals(record, key, keyLength - 1, pathLength);
    if (pathSlash && !keySlash) return StoredPathEquals(record, key, keyLength, pathLength - 1);
    return false;  // both or neither end in one: the first comparison decided
}

}  // namespace

EntryRecord* AllocEntryRecord() {
    return static_cast<EntryRecord*>(platform::AllocZeroed(sizeof(EntryRecord)));
}

void InitEntryRecord(EntryRecord* record, uint8_t headerPending, uint8_t headerChecked,
                     const char* name, uint8_t level) {
    if (record == nullptr) return;
    memset(record, 0, sizeof *record);
    record->headerPending = headerPending;
    record->headerChecked = headerChecked;
    record->directory = kSharedEmpty;
    record->comment = kSharedEmpty;
    if (level != 255) record->headerLevel = level;
    if (name != nullptr) {
        const size_t length = strnlen(name, sizeof record->name - 1);
        memcpy(record->name, name, length);
    }
}

void FreeEntryRecord(EntryRecord* record) {
    if (record == nullptr) return;
    FreeText(record->comment);
    FreeText(record->directory);
    platform::Free(record->rawHeader);
    platform::Free(record);
}

int32_t SetRecordDirectory(EntryRecord* record, const char* text) {
    return SetText(&record->directory, text);
}

int32_t SetRecordComment(EntryRecord* record, const char* text) {
    return SetText(&record->comment, text);
}

int32_t SetRecordRawHeader(EntryRecord* record, const uint8_t* bytes, uint32_t length) {
    uint8_t* copy = nullptr;
    if (length != 0) {
        copy = static_cast<uint8_t*>(platform::AllocZeroed(length));
        if (copy == nullptr) return ARCLHA_NO_MEMORY;
        memcpy(copy, bytes, length);
    }
    platform::Free(record->rawHeader);
    record->rawHeader = copy;
    record->rawHeaderLength = length;
    return ARCLHA_OK;
}

int32_t InsertEntry(ArchiveState* state, uint16_t index, EntryRecord* record) {
    if (state->entryList == nullptr) {
        state->entryList = LIST_Malloc(kTableStep, sizeof(EntryRecord*));
        if (state->entryList == nullptr) return ARCLHA_NO_MEMORY;
    }
    if (index > state->entryCount) index = state->entryCount;
    if (state->entryCount >= kMaxEntries) return ARCLHA_NO_MEMORY;
    if (LIST_Insert(&state->entryList, &record, index) < 0) return ARCLHA_NO_MEMORY;
    ++state->entryCount;
    InsertedInNameIndex(state, index);
    return ARCLHA_OK;
}

int32_t RemoveEntry(ArchiveState* state, uint16_t index) {
    if (index >= state->entryCount) return ARCLHA_INVALID_PARAMETER;
    RemovingFromNameIndex(state, index);
    FreeEntryRecord(EntryAt(state, index));
    LIST_Delete(state->entryList, index);
    if (--state->entryCount == 0) FreeEntryTable(state);
    return ARCLHA_OK;
}

void FreeEntryTable(ArchiveState* state) {
    ForgetNameIndex(state);
    if (state->entryList != nullptr) {
        const uint32_t count = LIST_GetCount(state->entryList);
        for (uint32_t i = 0; i < count; ++i) {
            EntryRecord* record;
            memcpy(&record, static_cast<const uint8_t*>(state->entryList) + i * sizeof record,
                   sizeof record);
            FreeEntryRecord(record);
        }
        LIST_Free(state->entryList);
    }
    state->entryList = nullptr;
    state->entryCount = 0;
}

EntryRecord* EntryAt(const ArchiveState* state, uint16_t index) {
    if (state->entryList == nullptr || index >= state->entryCount) return nullptr;
    EntryRecord* record;
    memcpy(&record, static_cast<const uint8_t*>(state->entryList) + size_t(index) * sizeof record,
           sizeof record);
    return record;
}

namespace {

// A full path on a drive is looked up by its path below the root.
const char* LookupKey(const char* name) {
    if (name[0] != 0 && name[1] == ':' && name[2] == '\\') return name + 3;
    return name;
}

}  // namespace

uint16_t FindEntryByName(const ArchiveState* state, const char* name) {
    if (name == nullptr || state->entryCount == 0) return kNoEntry;
    if (!EnsureNameIndex(state)) return FindEntryByScan(state, name);
    const char* key = LookupKey(name);
    const size_t length = strlen(key);
    // Every entry whose path matches the key hashes as the key does; the chain gives them
    // from the last down, as the scan meets them.
    for (uint16_t i = FirstNameCandidate(state, HashLookupKey(key, length)); i != kNoEntry;
         i = NextNameCandidate(state, i)) {
        if (RecordMatches(EntryAt(state, i), key, length)) return i;
    }
    return kNoEntry;
}

uint16_t FindEntryByScan(const ArchiveState* state, const char* name) {
    if (name == nullptr) return kNoEntry;
    const char* key = LookupKey(name);
    const size_t length = strlen(key);
    for (uint16_t i = state->entryCount; i-- > 0;) {
        const EntryRecord* record = EntryAt(state, i);
        if (record != nullptr && RecordMatches(record, key, length)) return i;
    }
    return kNoEntry;
}

}  // namespace arclha
