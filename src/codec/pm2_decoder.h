// The "-pm2-" decoder (PMarc 2): a resumable codec of the transfer engine.
//
// The stream is a sliding dictionary of 8 KiB over a window that starts as spaces. Each
// command is a symbol of a Huffman code: a literal, given as its place in a move-to-front
// list of the 256 byte values, or a copy from the window. The code of the commands and the
// small code of the copy distances are sent again at fixed points of the output (after 1,
// 2 and 4 KiB, then every 4 KiB), between two commands.
//
// The stream carries no end mark: the decoder finishes when a command or a table would
// need bits beyond the end of the input (or when what is left of the last byte makes no
// sense), and the caller must cut the output at the entry's size: the rest of the last
// byte may decode as one more command (up to 256 bytes of a run, which takes 1 bit in some
// real streams). Bad data is reported by a call that produces nothing: the bytes decoded
// before a fault are handed out first.
//
// The caller allocates a zero-filled block of Pm2StateSize() bytes, calls InitPm2 on it,
// and then calls Pm2DecodeChunk once per input chunk (and again for the last chunk until
// it reports the end). The decoder allocates nothing and uses no globals; input it did not
// consume must be offered again at the next call, followed by the next bytes.
#pragma once

#include <cstdint>

namespace arclha {

constexpr uint32_t kPm2WindowSize = 8192;  // copies reach at most this far back
// History kept as a straight buffer (the last kPm2WindowSize bytes produced, then room to
// decode into) so that copies never wrap; it slides back when full.
constexpr uint32_t kPm2HistoryRoom = 24576;
// A command is decoded whole even when the output room ends inside it, and copies move
// 8 bytes at a time: writes run up to this far past the room.
constexpr uint32_t kPm2HistorySlack = 272;

// The command code: symbols 0..7 are literal classes, 8..28 copy classes (29 and 30 may be
// given lengths but mean nothing). Codes up to the table bits are found in one lookup.
constexpr uint32_t kPm2CommandSymbols = 31;
constexpr uint32_t kPm2CommandTableBits = 10;
constexpr uint32_t kPm2MaxCodeLength = 32;
// The distance code: up to 8 classes, codes of at most 7 bits, all in one lookup.
constexpr uint32_t kPm2DistanceSymbols = 8;
constexpr uint32_t kPm2DistanceTableBits = 7;

// The move-to-front list of the 256 byte values, kept as stamps so that moving a byte to
// the front costs the same wherever it stands: the front takes the next stamp, and the
// list is the byte values by stamp, newest first. When the stamps run out, the list is
// stamped afresh in its order.
constexpr uint32_t kPm2Stamps = 256 + 4096;

struct Pm2RecentList {
    uint32_t next;                      // the next stamp to give (the front holds next - 1)
    uint16_t stampOf[256];              // each byte value's stamp
    uint8_t byteOf[kPm2Stamps];         // the byte value each stamp was given to
    uint64_t current[kPm2Stamps / 64];  // the stamps still held: bit t % 64 of word t / 64
};

// Where decoding stands between calls. InitPm2 starts in kPm2PhaseTables; RunPhases
// moves on:
//
//   Tables --(the code tables are read)--> Command
//   Command --(untilTables bytes are produced: new tables are due)--> Tables
//           --(a command cut by the output room)--> Copy --(its rest produced)--> Command
//   Tables, Command --(bits needed past the end of the stream, or bad data within its
//       last byte)--> End
//   any, bad data before that --> Failed (reported once the bytes before it are out)
//
// A phase that runs out of input restarts whole from the cursor saved at its start.
enum Pm2Phase : uint8_t {
    kPm2PhaseTables = 0,   // reading code tables (the stream starts with them)
    kPm2PhaseCommand = 1,  // between commands
    kPm2PhaseCopy = 2,     // producing the rest of a command cut by the output room
    kPm2PhaseEnd = 3,      // the input is used up: nothing more is produced
    kPm2PhaseFailed = 4,   // bad data was found: nothing more is decoded
};

// The input cursor, saved and restored as one unit. Between calls only bitBuf and
// bitCount matter: the pointers are set anew at every call.
struct Pm2BitReader {
    const uint8_t* inStart;  // the input offered in this call
    const uint8_t* inPtr;    // the next byte to take
    uint32_t inLeft;         // bytes not yet taken
    uint32_t isLast;         // the offered input ends the stream
    uint64_t bitBuf;         // the next bits of the stream, first bit in the top position
    uint32_t bitCount;       // bits at the top of bitBuf taken from the input
};

// The command code as lookup tables.
struct Pm2CommandCode {
    // symbol | length << 8 for codes up to the table bits (length 0: a code of a single
    // symbol, which takes no bits); kPm2EntryLong where longer codes start;
    // kPm2EntryInvalid where no valid stream leads.
    uint16_t table[1u << kPm2CommandTableBits];
    // For the longer codes, by length: the end of the codes of that length, left-aligned in
    // 32 bits (limit[0] = 0: the codes of length l start at limit[l - 1]), and the index
    // in `sorted` of the first of them.
    uint64_t limit[kPm2MaxCodeLength + 1];
    uint8_t first[kPm2MaxCodeLength + 1];
    uint8_t sorted[kPm2CommandSymbols];  // symbols by code length, then by value
    uint8_t maxLength;                   // the longest code (0 for a single symbol)
};

struct Pm2State {
    uint8_t phase;            // Pm2Phase
    uint8_t tableStage;       // which table reading comes next: 0 (the start) .. 4 (every 4 KiB)
    uint8_t hasDistanceCode;  // the command code has classes that use the distance code
    int32_t untilTables;      // bytes to produce before the next tables (<= 0: read them first)
    Pm2BitReader reader;
    Pm2BitReader savedCursor;  // taken at the start of each step, which restarts whole
    uint16_t copyLeft;         // bytes of the current command still to produce
    uint16_t copyDistance;     // how far back they are copied from (1..8192)
    uint32_t windowPos;        // where the next byte produced is stored in `window`
    Pm2RecentList recent;      // the byte values, most recently produced first
    Pm2CommandCode commands;
    uint8_t distanceLength;  // the longest distance code (0 for a single class)
    // class | length << 4, or kPm2DistanceInvalid.
    uint8_t distances[1u << kPm2DistanceTableBits];
    uint8_t window[kPm2WindowSize + kPm2HistoryRoom + kPm2HistorySlack];
};

constexpr uint16_t kPm2EntryLong = 0x8000;
constexpr uint16_t kPm2EntryInvalid = 0xFFFF;
constexpr uint8_t kPm2DistanceInvalid = 0xFF;

// Size in bytes of the state block. `param` is the codec table row's: the window bits (13);
// the method has one window size, so it changes nothing.
uint32_t Pm2StateSize(uint32_t param);
// Readies a zero-filled block for a new stream. 0 (ARCLHA_OK).
int32_t InitPm2(void* state, uint32_t param);
// The codec call. input/*inCount: the bytes offered; on return *inCount is the number
// consumed. output/*outCount: the room; on return *outCount is the number produced.
// *ok is set to 1, or 0 for bad data (then nothing is produced). Returns 1 when the
// stream is finished (or broken), else 0.
uint32_t Pm2DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
