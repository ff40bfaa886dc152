// The encoder's codec call, its buffers, the search tree and the main loop.
//
// Each call copies what the text buffer still needs, runs the main loop until the input
// offered is used up, the stage must be drained first, or the stream ends, and hands the
// staged bytes out as the output room allows. The main loop keeps its hot scalars in a
// local Coder and runs without phase bookkeeping; only its stops record a phase.
#include <bit>
#include <cstring>

#include "arclha.h"
#include "codec/lh_encoder_internal.h"
#include "platform/platform.h"

namespace arclha {
namespace {

using namespace lhenc;

static_assert(std::endian::native == std::endian::little, "word compares count low bytes first");

// ---- The one allocation ------------------------------------------------------------------

// Every buffer starts on a cache line. The allocation itself need not: the buffers start at
// its first line boundary.
constexpr size_t kLineSize = 64;
constexpr size_t AlignUp(size_t n) {
    return (n + kLineSize - 1) & ~(kLineSize - 1);
}
constexpr size_t kTextAt = 0;
constexpr size_t kSymbolsAt = AlignUp(kTextAt + kLhEncTextSize);
constexpr size_t kStageAt = AlignUp(kSymbolsAt + kLhEncSymbolBufferSize);
constexpr size_t kNodesAt = AlignUp(kStageAt + kLhEncStageSize);
constexpr size_t kHeadsAt = AlignUp(kNodesAt + kNodeCount * sizeof(LhEncNode));
constexpr size_t kBlockSize = AlignUp(kHeadsAt + kHashSlots * sizeof(uint16_t));
// All the memory of a stream besides the state block (388 KiB).
static_assert(kBlockSize + kLineSize < 512 * 1024);

// ---- Search tree and main loop -----------------------------------------------------------

// Why the main loop stopped: the window must slide (and input come), the stage must drain
// before the next block, the stream is complete, or the tree is broken.
enum class Stop { kSlide, kStage, kDone, kFailed };

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The main loop's working copy of the state: the arrays and the scalars it touches per
// position, kept in registers while it runs and stored back when it stops. The steps of one
// position are forced inline so that nothing on that path is a call.
struct Coder {
    EncoderState& s;
    uint8_t* const text;
    LhEncNode* const node;
    uint16_t* const heads;
    uint32_t pos;
    uint32_t remainder;
    uint32_t matchLen;
    int32_t matchPos;
    uint32_t avail;
    // The inner node whose inner ancestors (itself included) last got a position, that
    // position, and whether it is owed to them rather than stored. A run of one byte value
    // walks up the same nodes position after position: they are then owed the position,
    // and the walks to the root are spared.
    uint32_t lastAncestor = 0;
    uint32_t ancestorPos = 0;
    bool owed = false;
    bool failed = false;

    explicit Coder(EncoderState& state)
        : s(state),
          text(state.text),
          node(state.nodes),
          heads(state.heads),
          pos(state.pos),
          remainder(state.remainder),
          matchLen(state.matchLen),
          matchPos(state.matchPos),
          avail(state.avail) {}

    void Store() {
        StoreOwed();
        s.pos = pos;
        s.remainder = remainder;
        s.matchLen = matchLen;
        s.matchPos = matchPos;
        s.avail = avail;
    }

    // Stores the positions owed.
    void StoreOwed() {
        if (!owed) return;
        for (uint32_t t = lastAncestor; t < kLhWindowSize; t = node[t].parent)
            node[t].position = static_cast<uint16_t>(ancestorPos);
        owed = false;
    }

    // Every inner ancestor of q (q included) gets position pos. When q is the last node or
    // its parent (as in a run of one byte value), whose ancestors all have the last
    // position, pos becomes owed to q's ancestors (the last node itself stored when it is
    // left out); otherwise pos is stored by the walk to the root.
    [[gnu::always_inline]] void SetAncestorPositions(uint32_t q) {
        const uint32_t last = lastAncestor;
        if (q < kLhWindowSize && (q == last || q == node[last].parent)) {
            if (q != last && owed) node[last].position = static_cast<uint16_t>(ancestorPos);
            owed = true;
        } else {
            StoreOwed();
            for (uint32_t t = q; t < kLhWindowSize; t = node[t].parent)
                node[t].position = static_cast<uint16_t>(pos);
        }
        lastAncestor = q;
        ancestorPos = pos;
    }

    // Whether inner node r, a parent of the leaf pos now leaving, is an ancestor of the last
    // node: its string (that of the leaving position) is a prefix of the last node's.
    bool IsLastAncestor(uint32_t r) const {
        const uint32_t n = node[r].level;
        if (n > node[lastAncestor].level) return false;
        const uint8_t* const a = text + pos - kLhWindowSize;
        const uint8_t* const b = text + ancestorPos;
        return a[0] == b[0] && std::memcmp(a, b, n) == 0;
    }

    // The child of q for byte c, or 0. Node 0's parent is the sentinel that ends the walk.
    [[gnu::always_inline]] uint32_t FindChild(uint32_t q, uint32_t c) {
        uint32_t r = heads[Slot(q, c)];
        node[0].parent = static_cast<uint16_t>(q);
        while (node[r].parent != q) r = node[r].next;
        return r;
    }

    // Sets the link that leads to the node after `p` in its chain (p a node or a chain name).
    [[gnu::always_inline]] void SetNext(uint32_t p, uint32_t r) {
        if (p >= kHashBase)
            heads[p - kHashBase] = static_cast<uint16_t>(r);
        else
            node[p].next = static_cast<uint16_t>(r);
    }

    // Makes r the child of q for byte c, at the head of its chain.
    [[gnu::always_inline]] void LinkChild(uint32_t q, uint32_t c, uint32_t r) {
        const uint32_t t = Slot(q, c);
        const uint32_t h = heads[t];
        heads[t] = static_cast<uint16_t>(r);
        node[r].next = static_cast<uint16_t>(h);
        node[h].prev = static_cast<uint16_t>(r);
        node[r].prev = static_cast<uint16_t>(kHashBase + t);
        node[r].parent = static_cast<uint16_t>(q);
        ++node[q].childCount;
    }

    // Puts `to` in the place of `from` in from's hash chain.
    [[gnu::always_inline]] void TakeChainPlace(uint32_t from, uint32_t to) {
        const uint32_t p = node[from].prev, n = node[from].next;
        node[to].prev = static_cast<uint16_t>(p);
        SetNext(p, to);
        node[to].next = static_cast<uint16_t>(n);
        node[n].prev = static_cast<uint16_t>(to);
    }

    [[gnu::always_inline]] void Unlink(uint32_t r) {
        const uint32_t p = node[r].prev, n = node[r].next;
        SetNext(p, n);
        node[n].prev = static_cast<uint16_t>(p);
    }

    // A new inner node between `old` and its parent, at depth matchLen, with old and the
    // leaf of pos as its children.
    [[gnu::always_inline]] void SplitEdge(uint32_t old) {
        const uint32_t fresh = avail;
        if (fresh == 0 || fresh >= kLhWindowSize) {
            failed = true;  // more inner nodes than leaves: the tree is broken
            return;
        }
        avail = node[fresh].next;
        node[fresh].childCount = 0;
        TakeChainPlace(old, fresh);
        node[fresh].parent = node[old].parent;
        node[fresh].level = static_cast<uint16_t>(matchLen);
        node[fresh].position = static_cast<uint16_t>(pos);
        LinkChild(fresh, text[matchPos + matchLen], old);
        LinkChild(fresh, text[pos + matchLen], pos);
    }

    // Puts pos into the tree and finds the longest earlier match for it (matchLen,
    // matchPos). A previous match of 4 or more continues one byte later, so the search
    // starts from the deepest node it already passes.
    [[gnu::always_inline]] void InsertPosition() {
        uint32_t q, r;
        if (matchLen >= 4) {
            --matchLen;
            r = static_cast<uint32_t>(matchPos + 1) | kLeafBase;
            // Follow leaves that a full-length match replaced.
            while ((q = node[r].parent) == 0) {
                r = node[r].next;
                if (r < kLeafBase || r >= kLeafEnd) {
                    failed = true;
                    return;
                }
            }
            while (node[q].level >= matchLen) {
                r = q;
                q = node[q].parent;
            }
            SetAncestorPositions(q);
        } else {
            // The walk from the root reads positions on its way down.
            StoreOwed();
            q = kRootBase + text[pos];
            const uint32_t c = text[pos + 1];
            r = FindChild(q, c);
            if (r == 0) {
                LinkChild(q, c, pos);
                matchLen = 1;
                return;
            }
            matchLen = 2;
        }
        const uint8_t* const here = text + pos;
        for (;;) {
            uint32_t limit;
            if (r >= kLeafBase) {
                limit = kLhEncMaxMatch;
                matchPos = static_cast<int32_t>(r);
            } else {
                limit = node[r].level;
                matchPos = node[r].position & 0x7FFF;
            }
            if (matchPos >= static_cast<int32_t>(pos)) matchPos -= kLhWindowSize;
            // Word compares stay 8 bytes short of the limit, so within the text.
            const uint8_t* const there = text + matchPos;
            uint32_t n = matchLen;
            while (n + 8 <= limit) {
                const uint64_t x = Load64(here + n) ^ Load64(there + n);
                if (x != 0) {
                    n += static_cast<uint32_t>(std::countr_zero(x)) >> 3;
                    goto differ;
                }
                n += 8;
            }
            while (n < limit) {
                if (here[n] != there[n]) goto differ;
                ++n;
            }
            matchLen = n;
            if (matchLen >= kLhEncMaxMatch) break;
            node[r].position = static_cast<uint16_t>(pos);
            q = r;
            r = FindChild(q, here[matchLen]);
            if (r == 0) {
                LinkChild(q, here[matchLen], pos);
                return;
            }
            ++matchLen;
            continue;
        differ:
            matchLen = n;
            SplitEdge(r);
            return;
        }
        // A full-length match: the leaf of pos replaces leaf r, which remembers where it
        // went.
        TakeChainPlace(r, pos);
        node[pos].parent = static_cast<uint16_t>(q);
        node[r].parent = 0;
        node[r].next = static_cast<uint16_t>(pos);
    }

    // Takes out the leaf numbered pos: the position a window back, leaving the window. An
    // inner node left with one child is replaced by that child.
    [[gnu::always_inline]] void RemovePosition() {
        if (node[pos].parent == 0) return;
        Unlink(pos);
        const uint32_t r = node[pos].parent;
        node[pos].parent = 0;
        if (r >= kRootBase || --node[r].childCount > 1) return;
        // r is read and taken out of the tree: what it is owed must be stored first.
        if (owed && IsLastAncestor(r)) StoreOwed();
        uint32_t t = node[r].position & 0x7FFF;
        if (t >= pos) t -= kLhWindowSize;
        const uint32_t child = FindChild(r, text[t + node[r].level]);
        if (child == 0) {
            failed = true;
            return;
        }
        Unlink(child);
        TakeChainPlace(r, child);
        node[child].parent = node[r].parent;
        node[r].parent = 0;
        node[r].next = static_cast<uint16_t>(avail);
        avail = r;
    }

    // The next position. False when it is the slide position: the caller slides the
    // window, and RemovePosition and InsertPosition follow when input has come.
    [[gnu::always_inline]] bool Advance() {
        --remainder;
        if (++pos == kSlidePos) return false;
        RemovePosition();
        InsertPosition();
        return true;
    }

    // False when the block before the symbol must wait for the stage to drain.
    bool Room() { return MakeSymbolRoom(s, kMaxBlockBytes, Lh5Distances(s)); }

    bool EmitLiteral(uint32_t c) {
        if (!Room()) return false;
        PutLiteral(s, c);
        return true;
    }

    // A match of len bytes whose distance is v + 1.
    bool EmitPair(uint32_t len, uint32_t v) {
        if (!Room()) return false;
        PutPair(s, s.pFreq, len, v);
        return true;
    }

    Stop Fail() {
        s.phase = kLhEncFailed;
        Store();
        return Stop::kFailed;
    }

    Stop Pause(LhEncPhase phase, Stop why) {
        s.phase = phase;
        Store();
        return why;
    }

    // The main loop, one-step lazy matching: the match found at a position is sent only
    // when the next position does not find a longer one; otherwise a literal goes out.
    Stop Run() {
        switch (s.phase) {
            case kLhEncAdvanceSlid:
                RemovePosition();
                InsertPosition();
                if (failed) return Fail();
                goto advanced;
            case kLhEncSkipSlid:
                RemovePosition();
                InsertPosition();
                if (failed) return Fail();
                goto skipping;
            case kLhEncFlushLiteral:
                goto literal;
            case kLhEncFlushPair:
                goto pair;
            case kLhEncFinalFlush:
                goto final;
            case kLhEncDone:
                return Stop::kDone;
            case kLhEncTop:
                break;
            default:
                return Fail();
        }
        for (;;) {
            if (remainder == 0) goto final;
            s.lastMatchLen = matchLen;
            s.lastMatchPos = matchPos;
            if (!Advance()) return Pause(kLhEncAdvanceSlid, Stop::kSlide);
            if (failed) return Fail();
        advanced:
            if (matchLen > remainder) matchLen = remainder;
            if (matchLen > s.lastMatchLen || s.lastMatchLen < kLhEncMinMatch) {
            literal:
                if (!EmitLiteral(text[pos - 1])) return Pause(kLhEncFlushLiteral, Stop::kStage);
                continue;
            }
        pair:
            if (!EmitPair(s.lastMatchLen,
                          (pos - static_cast<uint32_t>(s.lastMatchPos) - 2) & (kLhWindowSize - 1)))
                return Pause(kLhEncFlushPair, Stop::kStage);
            // The positions the pair covers go into the tree without a decision of their own.
            while (--s.lastMatchLen > 0) {
                if (!Advance()) return Pause(kLhEncSkipSlid, Stop::kSlide);
                if (failed) return Fail();
            skipping:;
            }
            if (matchLen > remainder) matchLen = remainder;
        }
    final:
        if (kLhEncStageSize - s.stageEnd < kMaxBlockBytes)
            return Pause(kLhEncFinalFlush, Stop::kStage);
        FlushBlock(s, true);
        return Pause(kLhEncDone, Stop::kDone);
    }
};

// Sets up an empty dictionary: roots of depth 1, every inner node free, no leaf in the
// tree, and the text waiting for a window and a longest match of input.
void ResetDictionary(EncoderState& s) {
    LhEncNode* const node = s.nodes;
    for (uint32_t c = 0; c < 256; ++c) {
        node[kRootBase + c].level = 1;
        node[kRootBase + c].position = 0;
    }
    for (uint32_t i = 1; i < kLhWindowSize - 1; ++i) node[i].next = static_cast<uint16_t>(i + 1);
    node[kLhWindowSize - 1].next = 0;
    s.avail = 1;
    for (uint32_t i = kLeafBase; i < kLeafEnd; ++i) node[i].parent = 0;
    std::memset(s.heads, 0, kHashSlots * sizeof s.heads[0]);
    s.remainder = 0;
    s.matchLen = 0;
    s.pos = kLhWindowSize;
    s.need = kLhWindowSize + kLhEncMaxMatch;
    s.fill = kLhWindowSize;
    s.firstInsertPending = 1;
}

// Moves the window and the longest match ahead of it down by a window; the next window of
// input goes behind them.
void Slide(EncoderState& s) {
    std::memmove(s.text, s.text + kLhWindowSize, kLhWindowSize + kLhEncMaxMatch);
    s.need = kLhWindowSize;
    s.fill = kLhWindowSize + kLhEncMaxMatch;
    s.pos = kLhWindowSize;
}

}  // namespace

uint16_t EncoderStateSize() {
    static_assert(sizeof(EncoderState) <= 0xFFFF, "the size is reported in 16 bits");
    return static_cast<uint16_t>(sizeof(EncoderState));
}

int32_t InitEncoder(void* state, uint32_t /*methodDigit*/) {
    if (state == nullptr) return ARCLHA_INVALID_PARAMETER;
    auto& s = *static_cast<EncoderState*>(state);
    std::memset(&s, 0, sizeof s);
    auto* const allocation = static_cast<uint8_t*>(platform::AllocZeroed(kBlockSize + kLineSize));
    if (allocation == nullptr) return ARCLHA_NO_MEMORY;
    s.block = allocation;
    const auto address = reinterpret_cast<uintptr_t>(allocation);
    uint8_t* const block = allocation + (AlignUp(address) - address);
    s.text = block + kTextAt;
    s.symbols = block + kSymbolsAt;
    s.stage = block + kStageAt;
    s.nodes = reinterpret_cast<LhEncNode*>(block + kNodesAt);
    s.heads = reinterpret_cast<uint16_t*>(block + kHeadsAt);
    ResetDictionary(s);
    s.phase = kLhEncTop;
    return ARCLHA_OK;
}

void FreeEncoderBuffers(void* state) {
    if (state == nullptr) return;
    auto& s = *static_cast<EncoderState*>(state);
    if (s.block != nullptr) platform::Free(s.block);
    s.block = nullptr;
    s.text = s.symbols = s.stage = nullptr;
    s.nodes = nullptr;
    s.heads = nullptr;
}

uint32_t EncodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output, uint16_t* outCount,
                     void* state, uint8_t isLast, uint32_t* ok) {
    auto& s = *static_cast<EncoderState*>(state);
    const uint32_t offered = *inCount;
    const uint32_t room = *outCount;
    uint32_t taken = 0, written = 0, finished = 0;
    *ok = 1;
    if (s.block == nullptr || s.phase == kLhEncFailed) {
        *ok = 0;
        *inCount = 0;
        *outCount = 0;
        return 1;
    }
    for (;;) {
        written += DrainStage(s, output + written, room - written);
        if (s.stageEnd != 0) break;  // the output area is full
        if (s.phase == kLhEncDone) {
            finished = 1;
            break;
        }
        if (s.need > 0) {
            uint32_t n = offered - taken;
            if (n > s.need) n = s.need;
            if (n != 0) std::memcpy(s.text + s.fill, input + taken, n);
            taken += n;
            s.fill += n;
            s.need -= n;
            s.remainder += n;
            // Coding goes on only with a window and a longest match ahead, or at the end.
            if (s.need > 0 && isLast == 0) break;
        }
        Coder coder(s);
        if (s.firstInsertPending != 0) {
            s.firstInsertPending = 0;
            coder.InsertPosition();
        }
        if (coder.matchLen > coder.remainder) coder.matchLen = coder.remainder;
        const Stop stop = coder.failed ? coder.Fail() : coder.Run();
        if (stop == Stop::kFailed) {
            *ok = 0;
            written = 0;
            finished = 1;
            break;
        }
        if (stop == Stop::kSlide) Slide(s);  // and take the next window of input
    }
    *inCount = static_cast<uint16_t>(taken);
    *outCount = static_cast<uint16_t>(written);
    return finished;
}

}  // namespace arclha
