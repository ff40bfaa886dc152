// The format's constant tables (the 32 codes of the literal ranges, the ranges of ranks,
// the order the move-to-front list starts from) and the lookups built from them.
#include <array>
#include <bit>

#include "codec/pm1_decoder_internal.h"

namespace arclha::pm1 {
namespace {

// The codes a stream may choose, as binary trees over the range numbers: a pair is a node
// whose left branch is a 0 bit. Choice 17 reaches ranges 3 and 4 by two paths and never
// 0 or 1; choice 31 is the one range 0, taking no bits.
constexpr const char* kRangeTrees[32] = {
    "((((0 1) 2) 3) (4 5))",
    "(((0 1) (2 5)) (3 4))",
    "(((0 1) 2) (3 (4 5)))",
    "((0 (1 2)) (3 (4 5)))",
    "((0 (1 3)) (2 (4 5)))",
    "((0 (1 (4 5))) (2 3))",
    "((0 1) ((2 3) (4 5)))",
    "((0 1) ((2 (4 5)) 3))",
    "((0 1) (2 (3 (4 5))))",
    "(0 (((1 5) 2) (3 4)))",
    "(0 (((1 (4 5)) 2) 3))",
    "(0 (((1 2) 3) (4 5)))",
    "(0 ((1 (2 5)) (3 4)))",
    "(0 ((1 2) (3 (4 5))))",
    "(0 ((1 (3 (4 5))) 2))",
    "(0 (1 ((2 3) (4 5))))",
    "(0 (1 (2 (3 (4 5)))))",
    "(((3 4) 2) (3 4))",
    "((0 (1 4)) (2 3))",
    "((0 1) (2 (3 4)))",
    "(0 (((1 4) 2) 3))",
    "(0 ((1 2) (3 4)))",
    "(0 ((1 (3 4)) 2))",
    "(0 (1 (2 (3 4))))",
    "(((0 1) 2) 3)",
    "((0 (1 3)) 2)",
    "((0 1) (2 3))",
    "(0 ((1 3) 2))",
    "(0 (1 (2 3)))",
    "(0 (1 2))",
    "(0 1)",
    "0",
};

// The deepest leaf of any tree.
constexpr uint32_t kTreeBits = 5;
constexpr uint8_t kUnfilled = 0xFF;

// Per tree, by the next 5 bits: range | code length << 4.
using TreeTable = std::array<std::array<uint8_t, 1u << kTreeBits>, 32>;

constexpr void FillTree(const char* tree, uint32_t& at, uint32_t path, uint32_t depth,
                        std::array<uint8_t, 1u << kTreeBits>& table) {
    if (tree[at] == '(') {
        ++at;
        FillTree(tree, at, path << 1, depth + 1, table);
        ++at;  // the space
        FillTree(tree, at, path << 1 | 1, depth + 1, table);
        ++at;  // ')'
        return;
    }
    const uint32_t range = static_cast<uint32_t>(tree[at++] - '0');
    const uint32_t spread = kTreeBits - depth;
    for (uint32_t low = 0; low < (1u << spread); ++low)
        table[(path << spread) | low] = static_cast<uint8_t>(range | depth << 4);
}

constexpr TreeTable BuildTrees() {
    TreeTable tables{};
    for (uint32_t t = 0; t < 32; ++t) {
        for (uint8_t& e : tables[t]) e = kUnfilled;
        uint32_t at = 0;
        FillTree(kRangeTrees[t], at, 0, 0, tables[t]);
    }
    return tables;
}

constexpr TreeTable kTrees = BuildTrees();

constexpr bool EveryPathEnds() {
    for (const auto& table : kTrees)
        for (uint8_t e : table)
            if (e == kUnfilled || (e & 0x0F) > 5) return false;
    return true;
}
static_assert(EveryPathEnds(), "each tree is a complete code over ranges 0..5");

// The ranges of ranks: the first rank and the bits that pick one in the range.
struct RankRange {
    uint8_t first;
    uint8_t bits;
};
constexpr RankRange kRankRanges[6] = {{0, 4}, {16, 4}, {32, 5}, {64, 6}, {128, 6}, {192, 6}};

// The groups of the starting order, each from its first value to its last.
constexpr uint8_t kStartGroups[5][2] = {
    {0x20, 0x7F}, {0x00, 0x1F}, {0xA0, 0xDF}, {0x80, 0x9F}, {0xE0, 0xFF},
};

constexpr std::array<uint16_t, 1u << kRunHeadBits> BuildRunHeads() {
    std::array<uint16_t, 1u << kRunHeadBits> heads{};
    for (uint32_t v = 0; v < heads.size(); ++v) {
        const Code run = RunLength(uint64_t{v} << (64 - kRunHeadBits));
        if (run.bits <= kRunHeadBits) heads[v] = static_cast<uint16_t>(run.value | run.bits << 8);
    }
    return heads;
}

constexpr std::array<uint16_t, 1u << kCopyHeadBits> BuildCopyHeads() {
    std::array<uint16_t, 1u << kCopyHeadBits> heads{};
    for (uint32_t v = 0; v < heads.size(); ++v) {
        const Copy copy = DecodeCopy(uint64_t{v} << (64 - kCopyHeadBits), kAllRangesOffered);
        if (copy.headBits <= kCopyHeadBits)
            heads[v] = static_cast<uint16_t>(copy.length | copy.range << 8 | copy.headBits << 11);
    }
    return heads;
}

}  // namespace

constinit const std::array<uint16_t, 1u << kRunHeadBits> kRunHeads = BuildRunHeads();
constinit const std::array<uint16_t, 1u << kCopyHeadBits> kCopyHeads = BuildCopyHeads();

void BuildLiteralCode(uint32_t choice, LiteralCode* code) {
    const auto& tree = kTrees[choice & 31];
    for (uint32_t v = 0; v < (1u << kLiteralCodeBits); ++v) {
        const uint8_t e = tree[v >> (kLiteralCodeBits - kTreeBits)];
        const uint32_t treeBits = e >> 4;
        const RankRange& range = kRankRanges[e & 0x0F];
        const uint32_t rest = kLiteralCodeBits - treeBits - range.bits;
        const uint32_t offset = (v >> rest) & ((1u << range.bits) - 1);
        code->entry[v] =
            static_cast<uint16_t>((range.first + offset) | (treeBits + range.bits) << 8);
    }
}

void InitMoveToFront(MoveToFrontList* list) {
    *list = {};
    uint32_t rank = 0;
    for (const auto& group : kStartGroups) {
        for (uint32_t v = group[0]; v <= group[1]; ++v, ++rank) {
            const uint32_t stamp = 255 - rank;
            list->valueAt[stamp] = static_cast<uint8_t>(v);
            list->stampOf[v] = static_cast<uint16_t>(stamp);
        }
    }
    for (uint32_t w = 0; w < 256 / 64; ++w) {
        list->inUse[w] = ~uint64_t{0};
        list->inUseCount[w] = 64;
    }
    list->clock = 256;
}

void RenumberStamps(MoveToFrontList* list) {
    uint8_t byRank[256];
    uint32_t n = 0;
    for (uint32_t w = kStampWords; w-- > 0;) {
        for (uint64_t x = list->inUse[w]; x != 0 && n < 256;) {
            const uint32_t bit = 63 - static_cast<uint32_t>(std::countl_zero(x));
            byRank[n++] = list->valueAt[w * 64 + bit];
            x &= ~(uint64_t{1} << bit);
        }
        list->inUse[w] = 0;
        list->inUseCount[w] = 0;
    }
    for (uint32_t rank = 0; rank < n; ++rank) {
        const uint32_t stamp = n - 1 - rank;
        list->valueAt[stamp] = byRank[rank];
        list->stampOf[byRank[rank]] = static_cast<uint16_t>(stamp);
    }
    for (uint32_t stamp = 0; stamp < n; ++stamp) {
        list->inUse[stamp >> 6] |= uint64_t{1} << (stamp & 63);
        ++list->inUseCount[stamp >> 6];
    }
    list->clock = n;
}

}  // namespace arclha::pm1
