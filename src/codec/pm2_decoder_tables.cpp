// The careful steps of the "-pm2-" decoder: reading the code tables that the stream sends
// at fixed points of the output, building their lookup tables, and reading one command bit
// by bit near the edges of the input.
#include <cstring>

#include "codec/pm2_decoder_internal.h"

namespace arclha::pm2 {
namespace {

// The command code as sent: a single symbol, or a length for each of `count` symbols.
struct CommandLengths {
    bool single;
    uint32_t symbol;  // the single symbol (kPm2CommandSymbols when there is none)
    uint32_t count;
    uint8_t lengths[kPm2CommandSymbols];
};

// Bytes to produce after each table reading before the next one.
constexpr int32_t kTablePeriod[5] = {1024, 1024, 2048, 4096, 4096};
constexpr uint8_t kLastStage = 4;

// 5 bits: the number of symbols; 3 bits: the shortest length, 0 for a code of the single
// symbol count - 1; then 3 bits: the width of each length field, and the fields (0: the
// symbol is unused, v: the shortest length + v - 1).
Step ReadCommandLengths(Pm2BitReader& r, CommandLengths* code, bool* usesDistances) {
    uint32_t count, shortest, width;
    Step st = ReadBits(r, 5, &count);
    if (st == kStepOk) st = ReadBits(r, 3, &shortest);
    if (st != kStepOk) return st;
    // Below 10 symbols no copy class needs a distance code, nor does a code of only the
    // copy of the previous byte.
    *usesDistances = count >= 10 && !(count == 29 && shortest == 0);
    code->count = count;
    code->single = shortest == 0;
    if (code->single) {
        code->symbol = count == 0 ? kPm2CommandSymbols : count - 1;
        return kStepOk;
    }
    st = ReadBits(r, 3, &width);
    for (uint32_t i = 0; i < count && st == kStepOk; ++i) {
        uint32_t v;
        st = ReadBits(r, width, &v);
        code->lengths[i] = static_cast<uint8_t>(v == 0 ? 0 : shortest + v - 1);
    }
    return st;
}

// Canonical codes: shorter codes first, equal lengths in symbol order.
Step BuildCommandCode(const CommandLengths& lengths, Pm2CommandCode* code) {
    constexpr uint32_t kBits = kPm2CommandTableBits;
    if (lengths.single) {
        const uint32_t sym = lengths.symbol;
        const uint16_t entry =
            sym < kMeaningfulSymbols ? static_cast<uint16_t>(sym) : kPm2EntryInvalid;
        for (uint16_t& e : code->table) e = entry;
        code->maxLength = 0;
        return kStepOk;
    }
    uint32_t counts[kPm2MaxCodeLength + 1] = {};
    for (uint32_t i = 0; i < lengths.count; ++i) {
        if (lengths.lengths[i] > kPm2MaxCodeLength) return kStepBad;
        ++counts[lengths.lengths[i]];
    }
    uint64_t next = 0;
    uint32_t index = 0;
    code->limit[0] = 0;
    code->maxLength = 0;
    for (uint32_t l = 1; l <= kPm2MaxCodeLength; ++l) {
        code->first[l] = static_cast<uint8_t>(index);
        index += counts[l];
        next += uint64_t{counts[l]} << (32 - l);
        if (next > uint64_t{1} << 32) return kStepBad;  // more codes than the lengths allow
        code->limit[l] = next;
        if (counts[l] != 0) code->maxLength = static_cast<uint8_t>(l);
    }
    uint32_t place[kPm2MaxCodeLength + 1];
    for (uint32_t l = 0; l <= kPm2MaxCodeLength; ++l) place[l] = code->first[l];
    for (uint32_t sym = 0; sym < lengths.count; ++sym) {
        const uint32_t l = lengths.lengths[sym];
        if (l != 0) code->sorted[place[l]++] = static_cast<uint8_t>(sym);
    }

    // Codes unused by the lengths (an incomplete code) lead nowhere.
    for (uint16_t& e : code->table) e = kPm2EntryInvalid;
    const uint32_t shortMax = code->maxLength < kBits ? code->maxLength : kBits;
    for (uint32_t l = 1; l <= shortMax; ++l) {
        for (uint32_t k = 0; k < counts[l]; ++k) {
            const uint32_t sym = code->sorted[code->first[l] + k];
            const uint64_t at = code->limit[l - 1] + (uint64_t{k} << (32 - l));
            const uint32_t start = static_cast<uint32_t>(at >> (32 - kBits));
            const uint16_t entry =
                sym < kMeaningfulSymbols ? static_cast<uint16_t>(sym | l << 8) : kPm2EntryInvalid;
            for (uint32_t i = 0; i < 1u << (kBits - l); ++i) code->table[start + i] = entry;
        }
    }
    if (code->maxLength > kBits) {
        const uint32_t from = static_cast<uint32_t>(code->limit[kBits] >> (32 - kBits));
        const uint64_t step = uint64_t{1} << (32 - kBits);
        const uint32_t to =
            static_cast<uint32_t>((code->limit[code->maxLength] + step - 1) >> (32 - kBits));
        for (uint32_t i = from; i < to; ++i) code->table[i] = kPm2EntryLong;
    }
    return kStepOk;
}

// `count` lengths of 3 bits; a code with one length given is a single class, which takes
// no bits.
Step ReadDistanceLengths(Pm2BitReader& r, uint32_t count, uint8_t* lengths) {
    for (uint32_t c = 0; c < count; ++c) {
        uint32_t v;
        const Step st = ReadBits(r, 3, &v);
        if (st != kStepOk) return st;
        lengths[c] = static_cast<uint8_t>(v);
    }
    return kStepOk;
}

Step BuildDistanceCode(const uint8_t* lengths, uint32_t count, Pm2State& s) {
    constexpr uint32_t kBits = kPm2DistanceTableBits;
    uint32_t used = 0, last = 0, counts[kBits + 1] = {};
    for (uint32_t c = 0; c < count; ++c) {
        if (lengths[c] == 0) continue;
        ++used;
        last = c;
        ++counts[lengths[c]];
    }
    if (used == 1) {
        std::memset(s.distances, static_cast<int>(last), sizeof s.distances);
        s.distanceLength = 0;
        return kStepOk;
    }
    std::memset(s.distances, kPm2DistanceInvalid, sizeof s.distances);
    s.distanceLength = 0;
    uint32_t next = 0;  // the next code, left-aligned in kBits
    for (uint32_t l = 1; l <= kBits; ++l) {
        if (counts[l] != 0) s.distanceLength = static_cast<uint8_t>(l);
        for (uint32_t c = 0; c < count; ++c) {
            if (lengths[c] != l) continue;
            const uint32_t span = 1u << (kBits - l);
            if (next + span > 1u << kBits) return kStepBad;  // more codes than the lengths allow
            std::memset(s.distances + next, static_cast<int>(c | l << 4), span);
            next += span;
        }
    }
    return kStepOk;
}

// One symbol of a table-driven code whose codes are at most maxLength bits. At the end of
// the stream the missing bits read as zeros, and a code that reaches into them is the end.
Step DecodeCommandSymbol(Pm2BitReader& r, const Pm2CommandCode& code, uint32_t* sym) {
    if (!Pull(r, code.maxLength) && !r.isLast) return kStepMore;
    const uint16_t entry = code.table[Peek(r, kPm2CommandTableBits)];
    uint32_t len;
    if (entry == kPm2EntryInvalid) return kStepBad;
    if (entry == kPm2EntryLong) {
        if (!DecodeLong(code, Peek(r, 32), sym, &len)) return kStepBad;
    } else {
        *sym = entry & 0xFFu;
        len = entry >> 8;
    }
    if (len > r.bitCount) return kStepEnd;
    Drop(r, len);
    return kStepOk;
}

Step DecodeDistanceClass(Pm2BitReader& r, const Pm2State& s, uint32_t* cls) {
    if (!Pull(r, s.distanceLength) && !r.isLast) return kStepMore;
    const uint8_t entry = s.distances[Peek(r, kPm2DistanceTableBits)];
    if (entry == kPm2DistanceInvalid) return kStepBad;
    const uint32_t len = entry >> 4;
    if (len > r.bitCount) return kStepEnd;
    Drop(r, len);
    *cls = entry & 0xFu;
    return kStepOk;
}

}  // namespace

Step ReadTables(Pm2State& s) {
    Pm2BitReader& r = s.reader;
    bool newCommands = true;
    uint32_t distanceCount;
    uint32_t flag = 0;
    Step st = kStepOk;
    switch (s.tableStage) {
        case 0:
            st = ReadBits(r, 1, &flag);  // the stream's first bit means nothing
            distanceCount = 5;
            break;
        case 1:
        case 2:
            newCommands = false;
            distanceCount = s.tableStage + 5u;
            break;
        case 3:
            // A new command code only if the flag says so; the distance code grows to
            // its full 8 classes either way.
            st = ReadBits(r, 1, &flag);
            newCommands = flag != 0;
            distanceCount = 8;
            break;
        default:
            st = ReadBits(r, 1, &flag);
            newCommands = flag != 0;
            distanceCount = newCommands ? 8 : 0;
            break;
    }
    if (st != kStepOk) return st;

    CommandLengths commands{};
    bool usesDistances = s.hasDistanceCode != 0;
    if (newCommands) {
        st = ReadCommandLengths(r, &commands, &usesDistances);
        if (st != kStepOk) return st;
    }
    if (!usesDistances) distanceCount = 0;
    uint8_t distanceLengths[kPm2DistanceSymbols];
    st = ReadDistanceLengths(r, distanceCount, distanceLengths);
    if (st != kStepOk) return st;

    // Every bit is in: only now does the state change.
    if (newCommands) {
        st = BuildCommandCode(commands, &s.commands);
        if (st != kStepOk) return st;
    }
    if (distanceCount != 0) {
        st = BuildDistanceCode(distanceLengths, distanceCount, s);
        if (st != kStepOk) return st;
    }
    s.hasDistanceCode = usesDistances ? 1 : 0;
    s.untilTables += kTablePeriod[s.tableStage];
    if (s.tableStage < kLastStage) ++s.tableStage;
    return kStepOk;
}

Step ReadCommand(Pm2State& s, Command* command) {
    Pm2BitReader& r = s.reader;
    uint32_t sym, extra = 0;
    Step st = DecodeCommandSymbol(r, s.commands, &sym);
    if (st != kStepOk) return st;
    const SymbolMeaning& meaning = kSymbols[sym];
    st = ReadBits(r, meaning.extraBits, &extra);
    if (st != kStepOk) return st;
    command->value = meaning.base + extra;
    switch (meaning.kind) {
        case kLiteral:
            command->distance = 0;
            return kStepOk;
        case kCopyNear:
            st = ReadBits(r, 6, &extra);
            command->distance = 1 + extra;
            return st;
        case kCopyClassed: {
            uint32_t cls;
            st = DecodeDistanceClass(r, s, &cls);
            if (st != kStepOk) return st;
            st = ReadBits(r, DistanceBits(cls), &extra);
            command->distance = DistanceBase(cls) + extra;
            return st;
        }
        default:
            command->distance = 1;
            return kStepOk;
    }
}

}  // namespace arclha::pm2
