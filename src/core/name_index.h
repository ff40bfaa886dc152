// The name index of the EntryTable: a hash table from stored paths to table positions, so
// that a lookup by name costs a few comparisons instead of one per entry.
//
// The hash is coarser than the comparison the lookups make (FindEntryByName): every byte
// A-Z is folded, trail bytes of double-byte characters too, and every backslash at the
// end of the path is left out. Two paths that compare equal, with or without the
// backslash a folder entry may have or lack, therefore always hash alike, in every code
// page; the few paths that hash alike without comparing equal are told apart by the
// comparison, which confirms every candidate. The index does not depend on the code page,
// so switching it never makes the index wrong.
//
// Built lazily at the first lookup, in one pass over the table. InsertEntry and
// RemoveEntry keep it up to date; a change of a stored path (RenamedInNameIndex) moves the
// entry from one chain to another; anything else that changes records behind the
// table's back calls ForgetNameIndex, and the next lookup builds it anew.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arclha {

struct ArchiveState;
struct EntryRecord;

// Held in ArchiveState (zero-filled: not built).
struct NameIndex {
    // bucketCount chain heads, each the highest table position of its bucket or kNoEntry.
    uint16_t* heads;
    // For each table position, the next lower position of the same bucket, or kNoEntry.
    // Chains run from the highest position down, the order the lookups want.
    uint16_t* next;
    // A power of two, at least the entry count; also the room of `next`. 0: not built.
    uint32_t bucketCount;
};

uint32_t HashStoredPath(const EntryRecord* record);
uint32_t HashLookupKey(const char* key, size_t length);

// Builds the index if it is not; false when it cannot be had (no memory), and the caller
// scans instead.
bool EnsureNameIndex(const ArchiveState* state);
// The highest position whose path hashes as `hash`, then the next lower ones; kNoEntry
// at the end. Only for a built index.
uint16_t FirstNameCandidate(const ArchiveState* state, uint32_t hash);
uint16_t NextNameCandidate(const ArchiveState* state, uint16_t position);

// The record now at `position` was inserted there (entryCount already counts it).
void InsertedInNameIndex(ArchiveState* state, uint16_t position);
// The record at `position` is about to be removed (its path still readable).
void RemovingFromNameIndex(ArchiveState* state, uint16_t position);
// The stored path of `record` changed; oldHash is HashStoredPath of the path before.
void RenamedInNameIndex(ArchiveState* state, const EntryRecord* record, uint32_t oldHash);
// Frees the index; the next lookup builds it anew.
void ForgetNameIndex(const ArchiveState* state);

}  // namespace arclha
