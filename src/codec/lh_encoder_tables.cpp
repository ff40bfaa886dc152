// The encoder's block output: static Huffman codes for a block's three alphabets, limited
// to 16 bits, their code-length tables, and the block's symbols, all written MSB first
// into the stage.
#include <cstring>

#include "codec/lh_encoder_internal.h"

namespace arclha::lhenc {
namespace {

// Appends bits to the stage, 32 at a time. Values must fit their bit counts.
struct BitWriter {
    uint8_t* out;
    uint64_t acc;
    uint32_t count;

    void Put(uint32_t n, uint32_t x) {
        acc = acc << n | x;
        count += n;
        if (count >= 32) {
            count -= 32;
            const uint32_t w = static_cast<uint32_t>(acc >> count);
            out[0] = static_cast<uint8_t>(w >> 24);
            out[1] = static_cast<uint8_t>(w >> 16);
            out[2] = static_cast<uint8_t>(w >> 8);
            out[3] = static_cast<uint8_t>(w);
            out += 4;
        }
    }
};

// Moves heap entry i down to its place. Ties keep the left child, and an entry does not
// move below a child of equal frequency.
void SiftDown(EncoderState& s, uint32_t i, const uint16_t* freq) {
    const uint16_t k = s.heap[i];
    uint32_t j;
    while ((j = 2 * i) <= s.heapSize) {
        if (j < s.heapSize && freq[s.heap[j]] > freq[s.heap[j + 1]]) ++j;
        if (freq[k] <= freq[s.heap[j]]) break;
        s.heap[i] = s.heap[j];
        i = j;
    }
    s.heap[i] = k;
}

// Leaves per depth of the tree under root (depths past 16 counted at 16), then the counts
// changed so that the code is complete again with no length above 16.
void CountLengths(EncoderState& s, uint32_t root, uint32_t n) {
    std::memset(s.lenCount, 0, sizeof s.lenCount);
    uint16_t stack[2 * kLhSymbols];
    uint16_t depth[2 * kLhSymbols];
    uint32_t top = 0;
    stack[top] = static_cast<uint16_t>(root);
    depth[top++] = 0;
    while (top != 0) {
        --top;
        const uint32_t node = stack[top], d = depth[top];
        if (node < n) {
            ++s.lenCount[d < 16 ? d : 16];
            continue;
        }
        stack[top] = s.right[node];
        depth[top++] = static_cast<uint16_t>(d + 1);
        stack[top] = s.left[node];
        depth[top++] = static_cast<uint16_t>(d + 1);
    }
    // Clamping deep leaves to 16 over-fills the code space by this much: each round takes
    // one leaf off depth 16 and moves the deepest shorter leaf one level down beside it.
    uint16_t excess = 0;
    for (uint32_t d = 1; d <= 16; ++d)
        excess = static_cast<uint16_t>(excess + (s.lenCount[d] << (16 - d)));
    for (; excess != 0; --excess) {
        --s.lenCount[16];
        for (uint32_t d = 15; d >= 1; --d) {
            if (s.lenCount[d] != 0) {
                --s.lenCount[d];
                s.lenCount[d + 1] = static_cast<uint16_t>(s.lenCount[d + 1] + 2);
                break;
            }
        }
    }
}

// The symbols in use, up to the last with a length.
uint32_t SymbolTableCount(const EncoderState& s) {
    uint32_t n = kLhSymbols;
    while (n > 0 && s.cLen[n - 1] == 0) --n;
    return n;
}

// Length of the run of zero lengths at i (at least 1), up to n.
uint32_t ZeroRun(const EncoderState& s, uint32_t i, uint32_t n) {
    uint32_t run = 1;
    while (i + run < n && s.cLen[i + run] == 0) ++run;
    return run;
}

// Counts of the length codes that WriteSymbolLengths will write.
void CountLengthCodeFreq(EncoderState& s) {
    std::memset(s.tFreq, 0, kLhLengthCodes * sizeof s.tFreq[0]);
    const uint32_t n = SymbolTableCount(s);
    uint32_t i = 0;
    while (i < n) {
        const uint32_t k = s.cLen[i];
        if (k != 0) {
            ++s.tFreq[k + 2];
            ++i;
            continue;
        }
        const uint32_t run = ZeroRun(s, i, n);
        i += run;
        if (run <= 2) {
            s.tFreq[0] = static_cast<uint16_t>(s.tFreq[0] + run);
        } else if (run <= 18) {
            ++s.tFreq[1];
        } else if (run == 19) {
            ++s.tFreq[0];
            ++s.tFreq[1];
        } else {
            ++s.tFreq[2];
        }
    }
}

// A small code's lengths (ptLen): the count, then 3 bits per length up to 6, and for
// longer ones a unary tail (k - 4 one bits and a zero). Once `special` lengths are written,
// a 2-bit count of the zero lengths that follow (up to index 5), which are skipped.
void WriteSmallLengths(EncoderState& s, BitWriter& w, uint32_t n, uint32_t countBits,
                       uint32_t special) {
    while (n > 0 && s.ptLen[n - 1] == 0) --n;
    w.Put(countBits, n);
    uint32_t i = 0;
    while (i < n) {
        const uint32_t k = s.ptLen[i++];
        if (k <= 6)
            w.Put(3, k);
        else
            w.Put(k - 3, (1u << (k - 3)) - 2);
        if (i == special) {
            while (i < 6 && s.ptLen[i] == 0) ++i;
            w.Put(2, i - special);
        }
    }
}

// The symbol lengths, coded with the length code now in ptLen/ptCode: code k + 2 for a
// length k, and for zero lengths code 0 per zero (runs of 1 or 2), code 1 and 4 bits (3..18
// zeros), codes 0 and 1 and 4 bits 15 (19 zeros), code 2 and 9 bits (20 or more zeros).
void WriteSymbolLengths(EncoderState& s, BitWriter& w) {
    const uint32_t n = SymbolTableCount(s);
    w.Put(9, n);
    uint32_t i = 0;
    while (i < n) {
        const uint32_t k = s.cLen[i];
        if (k != 0) {
            w.Put(s.ptLen[k + 2], s.ptCode[k + 2]);
            ++i;
            continue;
        }
        const uint32_t run = ZeroRun(s, i, n);
        i += run;
        if (run <= 2) {
            for (uint32_t z = 0; z < run; ++z) w.Put(s.ptLen[0], s.ptCode[0]);
        } else if (run <= 18) {
            w.Put(s.ptLen[1], s.ptCode[1]);
            w.Put(4, run - 3);
        } else if (run == 19) {
            w.Put(s.ptLen[0], s.ptCode[0]);
            w.Put(s.ptLen[1], s.ptCode[1]);
            w.Put(4, 15);
        } else {
            w.Put(s.ptLen[2], s.ptCode[2]);
            w.Put(9, run - 20);
        }
    }
}

}  // namespace

uint32_t BuildHuffmanTree(EncoderState& s, uint32_t n, uint16_t* freq, uint8_t* len,
                          uint16_t* code) {
    std::memset(len, 0, n);
    s.heap[1] = 0;
    s.heapSize = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (freq[i] != 0) s.heap[++s.heapSize] = static_cast<uint16_t>(i);
    }
    if (s.heapSize < 2) {
        code[s.heap[1]] = 0;
        return s.heap[1];
    }
    for (uint32_t i = s.heapSize / 2; i >= 1; --i) SiftDown(s, i, freq);

    // The leaves in the order they leave the heap, least frequent first, are kept in the
    // code table until the codes overwrite them.
    uint16_t* order = code;
    uint32_t k = n;
    do {
        const uint32_t i = s.heap[1];
        if (i < n) *order++ = static_cast<uint16_t>(i);
        s.heap[1] = s.heap[s.heapSize--];
        SiftDown(s, 1, freq);
        const uint32_t j = s.heap[1];
        if (j < n) *order++ = static_cast<uint16_t>(j);
        freq[k] = static_cast<uint16_t>(freq[i] + freq[j]);
        s.heap[1] = static_cast<uint16_t>(k);
        SiftDown(s, 1, freq);
        s.left[k] = static_cast<uint16_t>(i);
        s.right[k] = static_cast<uint16_t>(j);
        ++k;
    } while (s.heapSize > 1);
    const uint32_t root = k - 1;

    CountLengths(s, root, n);
    const uint16_t* next = code;
    for (uint32_t d = 16; d >= 1; --d) {
        for (uint32_t c = s.lenCount[d]; c != 0; --c) len[*next++] = static_cast<uint8_t>(d);
    }
    // Canonical codes: shorter codes first, equal lengths by symbol.
    uint16_t start[18];
    start[1] = 0;
    for (uint32_t d = 1; d <= 16; ++d)
        start[d + 1] = static_cast<uint16_t>((start[d] + s.lenCount[d]) << 1);
    for (uint32_t i = 0; i < n; ++i) {
        if (len[i] != 0) code[i] = start[len[i]]++;
    }
    return root;
}

void FlushBlock(EncoderState& s, bool last, const DistanceCode& distances) {
    BitWriter w{s.stage + s.stageEnd, s.bitAcc, s.bitCount};

    uint32_t root = BuildHuffmanTree(s, kLhSymbols, s.cFreq, s.cLen, s.cCode);
    const uint32_t count = s.cFreq[root];
    w.Put(16, count);
    if (root >= kLhSymbols) {
        CountLengthCodeFreq(s);
        const uint32_t tRoot = BuildHuffmanTree(s, kLhLengthCodes, s.tFreq, s.ptLen, s.ptCode);
        if (tRoot >= kLhLengthCodes) {
            WriteSmallLengths(s, w, kLhLengthCodes, 5, 3);
        } else {
            w.Put(5, 0);
            w.Put(5, tRoot);
        }
        WriteSymbolLengths(s, w);
    } else {
        // One symbol only: it costs no bits.
        w.Put(5, 0);
        w.Put(5, 0);
        w.Put(9, 0);
        w.Put(9, root);
    }
    // The distance classes replace the length codes in the shared tables.
    root = BuildHuffmanTree(s, distances.classes, distances.freq, s.ptLen, s.ptCode);
    if (root >= distances.classes) {
        WriteSmallLengths(s, w, distances.classes, distances.countBits, ~0u);
    } else {
        w.Put(distances.countBits, 0);
        w.Put(distances.countBits, root);
    }

    const uint8_t* p = s.symbols;
    uint32_t flags = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if ((i & 7) == 0)
            flags = *p++;
        else
            flags <<= 1;
        if ((flags & 0x80) == 0) {
            const uint32_t c = *p++;
            w.Put(s.cLen[c], s.cCode[c]);
            continue;
        }
        const uint32_t c = p[0] + 256u;
        const uint32_t v = uint32_t{p[1]} << 8 | p[2];
        p += 3;
        w.Put(s.cLen[c], s.cCode[c]);
        const uint32_t d = DistanceClass(v);
        w.Put(s.ptLen[d], s.ptCode[d]);
        if (d > 1) w.Put(d - 1, v & (0xFFFFu >> (17 - d)));
    }

    if (last) {
        // Seven zero bits push out the last partial byte; what stays pending is padding.
        w.Put(7, 0);
        while (w.count >= 8) {
            w.count -= 8;
            *w.out++ = static_cast<uint8_t>(w.acc >> w.count);
        }
        w.count = 0;
    }
    s.stageEnd = static_cast<uint32_t>(w.out - s.stage);
    s.bitAcc = w.acc;
    s.bitCount = w.count;
    std::memset(s.cFreq, 0, kLhSymbols * sizeof s.cFreq[0]);
    std::memset(distances.freq, 0, distances.classes * sizeof distances.freq[0]);
}

uint32_t DrainStage(EncoderState& s, uint8_t* out, uint32_t room) {
    uint32_t n = s.stageEnd - s.stageStart;
    if (n > room) n = room;
    if (n != 0) std::memcpy(out, s.stage + s.stageStart, n);
    s.stageStart += n;
    if (s.stageStart == s.stageEnd) s.stageStart = s.stageEnd = 0;
    return n;
}

}  // namespace arclha::lhenc
