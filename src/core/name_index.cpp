// The name index of the EntryTable (see name_index.h for what it promises).
#include "core/name_index.h"

#include <cstring>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "platform/platform.h"

namespace arclha {

namespace {

constexpr uint32_t kFewestBuckets = 64;

// FNV-1a over the bytes with A-Z folded, whatever character they belong to.
struct PathHasher {
    uint32_t value = 2166136261u;
    void Add(const char* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            uint8_t c = uint8_t(bytes[i]);
            if (c >= 'A' && c <= 'Z') c = uint8_t(c + ('a' - 'A'));
            value = (value ^ c) * 16777619u;
        }
    }
    // Mixed, so that the low bits that pick the bucket depend on every byte.
    uint32_t Finish() const {
        uint32_t h = value;
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
        return h;
    }
};

NameIndex& IndexOf(const ArchiveState* state) {
    return state->nameIndex;
}

uint16_t& HeadOf(const NameIndex& index, uint32_t hash) {
    return index.heads[hash & (index.bucketCount - 1)];
}

// Puts position into its bucket's chain, which stays ordered from the highest position down.
void Link(const NameIndex& index, uint16_t position, uint32_t hash) {
    uint16_t* link = &HeadOf(index, hash);
    while (*link != kNoEntry && *link > position) link = &index.next[*link];
    index.next[position] = *link;
    *link = position;
}

// Takes position out of its bucket's chain; false when it is not there.
bool Unlink(const NameIndex& index, uint16_t position, uint32_t hash) {
    uint16_t* link = &HeadOf(index, hash);
    while (*link != kNoEntry && *link != position) link = &index.next[*link];
    if (*link == kNoEntry) return false;
    *link = index.next[position];
    return true;
}

// Adds delta (1, or 0xFFFF for -1) to every position at or above `from` held in the index.
// Both arrays are walked whole (unused slots of `next` are written before they are read), in
// blocks of a fixed length that compilers turn into vector code: this runs at every insert
// or removal before the end of the table.
void ShiftPositions(const NameIndex& index, uint16_t from, uint16_t delta) {
    constexpr uint32_t kBlock = kFewestBuckets;  // bucketCount is a multiple of it
    for (uint16_t* slots : {index.heads, index.next}) {
        for (uint32_t base = 0; base < index.bucketCount; base += kBlock) {
            uint16_t* block = slots + base;
            for (uint32_t i = 0; i < kBlock; ++i) {
                const uint16_t v = block[i];
                const bool moves = v >= from && v != kNoEntry;
                block[i] = uint16_t(v + (moves ? delta : 0));
            }
        }
    }
}

}  // namespace

uint32_t HashStoredPath(const EntryRecord* record) {
    const char* directory = record->directory != nullptr ? record->directory : kSharedEmpty;
    const size_t directoryLength = strlen(directory);
    size_t nameLength = strnlen(record->name, sizeof record->name);
    size_t inDirectory = directoryLength;
    while (nameLength != 0 && record->name[nameLength - 1] == '\\') --nameLength;
    if (nameLength == 0) {
        while (inDirectory != 0 && directory[inDirectory - 1] == '\\') --inDirectory;
    }
    PathHasher hasher;
    hasher.Add(directory, inDirectory);
    hasher.Add(record->name, nameLength);
    return hasher.Finish();
}

uint32_t HashLookupKey(const char* key, size_t length) {
    while (length != 0 && key[length - 1] == '\\') --length;
    PathHasher hasher;
    hasher.Add(key, length);
    return hasher.Finish();
}

bool EnsureNameIndex(const ArchiveState* state) {
    NameIndex& index = IndexOf(state);
    if (index.bucketCount != 0) return true;
    const uint32_t count = state->entryCount;
    uint32_t buckets = kFewestBuckets;
    while (buckets < count) buckets *= 2;
    auto* heads = static_cast<uint16_t*>(platform::AllocZeroed(buckets * sizeof(uint16_t)));
    auto* next = static_cast<uint16_t*>(platform::AllocZeroed(buckets * sizeof(uint16_t)));
    if (heads == nullptr || next == nullptr) {
        platform::Free(heads);
        platform::Free(next);
        return false;
    }
    memset(heads, 0xFF, buckets * sizeof(uint16_t));  // every bucket kNoEntry
    index.heads = heads;
    index.next = next;
    index.bucketCount = buckets;
    // In table order, each at its chain's head: every chain runs from the highest down.
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t& head = HeadOf(index, HashStoredPath(EntryAt(state, i)));
        next[i] = head;
        head = i;
    }
    return true;
}

uint16_t FirstNameCandidate(const ArchiveState* state, uint32_t hash) {
    return HeadOf(IndexOf(state), hash);
}

uint16_t NextNameCandidate(const ArchiveState* state, uint16_t position) {
    return IndexOf(state).next[position];
}

void InsertedInNameIndex(ArchiveState* state, uint16_t position) {
    const NameIndex& index = IndexOf(state);
    if (index.bucketCount == 0) return;
    const uint32_t count = state->entryCount;
    if (count > index.bucketCount) {
        ForgetNameIndex(state);  // built again, twice the size, at the next lookup
        return;
    }
    if (position + 1u != count) {  // not an append: the positions after it move up
        ShiftPositions(index, position, 1);
        memmove(index.next + position + 1, index.next + position,
                (count - 1 - position) * sizeof(uint16_t));
    }
    Link(index, position, HashStoredPath(EntryAt(state, position)));
}

void RemovingFromNameIndex(ArchiveState* state, uint16_t position) {
    const NameIndex& index = IndexOf(state);
    if (index.bucketCount == 0) return;
    const uint32_t count = state->entryCount;
    if (!Unlink(index, position, HashStoredPath(EntryAt(state, position)))) {
        ForgetNameIndex(state);
        return;
    }
    if (position + 1u != count) {  // the positions after it move down
        memmove(index.next + position, index.next + position + 1,
                (count - 1 - position) * sizeof(uint16_t));
        ShiftPositions(index, uint16_t(position + 1), 0xFFFF);
    }
}

void RenamedInNameIndex(ArchiveState* state, const EntryRecord* record, uint32_t oldHash) {
    const NameIndex& index = IndexOf(state);
    if (index.bucketCount == 0) return;
    // The record's position, from the chain it was in.
    uint16_t position = HeadOf(index, oldHash);
    while (position != kNoEntry && EntryAt(state, position) != record)
        position = index.next[position];
    if (position == kNoEntry || !Unlink(index, position, oldHash)) {
        ForgetNameIndex(state);
        return;
    }
    Link(index, position, HashStoredPath(record));
}

void ForgetNameIndex(const ArchiveState* state) {
    NameIndex& index = IndexOf(state);
    platform::Free(index.heads);
    platform::Free(index.next);
    index = NameIndex{};
}

}  // namespace arclha
