// Extended headers of a stored LHA header walked, and a header built anew, for the header
// rewrite: every size is checked against the bytes it indexes before it is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/little_endian.h"
#include "lha/lha_format.h"

namespace arclha::lha {

// One extended header of a stored header.
struct StoredExtension {
    uint8_t type;
    const uint8_t* data;
    size_t length;
};

// Walks the extended headers of stored bytes: sizes of sizeLength bytes (2, or 4 at
// level 3), each extended header inside the bytes and at least its type and next size.
struct ExtensionWalk {
    const uint8_t* bytes;
    size_t length;
    size_t sizeLength;
    size_t at;  // the size field of the next extended header
    bool broken = false;

    bool Next(StoredExtension* out) {
        if (at + sizeLength > length) {
            broken = true;
            return false;
        }
        const size_t size = sizeLength == kH3SizeLength ? GetLe32(bytes + at) : GetLe16(bytes + at);
        if (size == 0) return false;
        const size_t start = at + sizeLength;
        if (size < 1 + sizeLength || size > length - start) {
            broken = true;
            return false;
        }
        out->type = bytes[start];
        out->data = bytes + start + 1;
        out->length = size - 1 - sizeLength;
        at = start + size - sizeLength;
        return true;
    }
    // The first byte after the chain's closing size field.
    size_t End() const { return at + sizeLength; }
};

// What a header's chain holds, walked once before it is copied.
struct ChainFacts {
    bool broken = false;
    bool hasName = false;
    bool hasDirectory = false;
    bool hasAttributes = false;
    const uint8_t* name = nullptr;  // the first name header's data
    size_t nameLength = 0;
};

// The first byte after a chain that LookAtChain found whole: bytes that follow it inside
// the header are kept.
inline size_t ChainEnd(ExtensionWalk walk) {
    StoredExtension e{};
    while (walk.Next(&e)) {
    }
    return walk.End();
}

inline ChainFacts LookAtChain(ExtensionWalk walk) {
    ChainFacts facts;
    StoredExtension e{};
    while (walk.Next(&e)) {
        if (e.type == kExtName && !facts.hasName) {
            facts.hasName = true;
            facts.name = e.data;
            facts.nameLength = e.length;
        }
        if (e.type == kExtDirectory) facts.hasDirectory = true;
        if (e.type == kExtAttributes) facts.hasAttributes = true;
    }
    facts.broken = walk.broken;
    return facts;
}

// The header under construction, in a buffer of fixed room.
struct HeaderBuilder {
    uint8_t* bytes;
    size_t room;
    size_t used = 0;
    bool overflow = false;

    uint8_t* Take(size_t count) {
        if (count > room - used) {
            overflow = true;
            return nullptr;
        }
        uint8_t* p = bytes + used;
        used += count;
        return p;
    }
    void Put(const uint8_t* data, size_t count) {
        uint8_t* p = Take(count);
        if (p != nullptr && count > 0) std::memcpy(p, data, count);
    }
};

// Extended headers with 16-bit sizes appended to the builder, each one's size in the field
// that ends the part before it.
struct ExtensionChain {
    HeaderBuilder* out;
    size_t sizeField;      // the size field the next extended header fills
    size_t crcAt = 0;      // the header CRC's data, 0 for none
    size_t nameSize = 0;   // the size of the first name header
    bool tooLong = false;  // an extended header beyond 16-bit sizes

    uint8_t* Add(uint8_t type, size_t length) {
        const size_t size = length + kExtOverhead;
        if (size > 0xFFFF) {
            tooLong = true;
            return nullptr;
        }
        uint8_t* h = out->Take(size);
        if (h == nullptr) return nullptr;
        PutLe16(out->bytes + sizeField, uint16_t(size));
        h[0] = type;
        sizeField = out->used - kExtSizeLength;
        PutLe16(out->bytes + sizeField, 0);
        if (type == kExtName && nameSize == 0) nameSize = size;
        return h + 1;
    }
    uint8_t* Copy(const StoredExtension& e) {
        uint8_t* data = Add(e.type, e.length);
        if (data != nullptr && e.length > 0) std::memcpy(data, e.data, e.length);
        return data;
    }
};

}  // namespace arclha::lha
