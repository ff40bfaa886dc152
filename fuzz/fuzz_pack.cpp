// libFuzzer target for changing and packing an archive, with faults.
//
// The input builds a small LHA archive of stored entries (header levels 0, 1 and 2), reached
// directly, through a second hard link (the pack then moves the entries in place) or through
// a symbolic link, and then drives a sequence of deletions, changes of name, directory, time
// and attributes, and packs, each with or without one injected fault; now and then a second
// writer changes the packed file behind the handle. The target keeps the entries the archive
// must hold: a change or pack that fails changes none of them. The handle lists exactly them
// after every call. After every pack that succeeds, and after the close, a fresh read-only
// open must find exactly those entries (in any order) and extract each byte for byte. A
// failed pack leaves the file untouched or in the packed archive's place; one in place may
// leave it half moved (with its journal beside it), and then the next pack or the close must
// complete it and remove the journal. No pack that succeeds leaves a file behind, breaks the hard
// link or replaces the symbolic link. Once the file changed behind it, the handle refuses every
// writing call with 33.
//
// Seldom, a child process runs a pack (after a delete, a rename or none) or an add (with or
// without a pack) and is killed at one of its writes, flushes, seeks, length changes or
// renames. A fresh open must then find exactly the entries before it or exactly those after
// it, every one extracting byte for byte; a fresh writer's change and pack must succeed and
// leave no temporary of the killed child behind.
#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "arclha.h"
#include "platform/test_hooks.h"

namespace {

namespace hooks = arclha::platform::testing;
using Bytes = std::vector<uint8_t>;

constexpr int kMaxEntries = 6;
constexpr int kMaxOperations = 16;
constexpr size_t kRecordRoom = 0xFFFF;

// ---- Reading the input -----------------------------------------------------------------

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at;
};

bool Done(const Input& in) {
    return in.at >= in.size;
}
uint8_t Byte(Input& in) {
    return in.at < in.size ? in.data[in.at++] : 0;
}
uint16_t Word(Input& in) {
    const uint16_t low = Byte(in);
    return uint16_t(low | (Byte(in) << 8));
}

// Bytes of a seed, cheap and the same on every run.
struct Lcg {
    uint32_t state;
};
uint8_t Next(Lcg& g) {
    g.state = g.state * 1103515245u + 12345u;
    return uint8_t(g.state >> 16);
}

// ---- Building the archive ----------------------------------------------------------------

// The harness's own loops over data bytes are kept out of the coverage that steers the
// fuzzer, and out of its time.
#define HARNESS_LOOP __attribute__((no_sanitize("coverage")))

HARNESS_LOOP uint16_t Crc16(const Bytes& data) {
    static uint16_t table[256];
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            table[i] = uint16_t(crc);
        }
    }
    uint16_t crc = 0;
    for (uint8_t byte : data) crc = uint16_t(table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
    return crc;
}

void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One entry as the archive must hold it. `directory` keeps its backslash at the end.
struct Entry {
    std::string directory;
    std::string name;
    Bytes data;
    uint16_t dosTime;
    uint16_t dosDate;
    uint16_t attributes;  // only the low byte reaches a header
    uint8_t level;
};

// Levels 1 and 2 keep the directory in an extended header, parts separated by 0xFF.
std::string StoredDirectory(const std::string& directory) {
    std::string out = directory;
    for (char& c : out)
        if (c == '\\') c = '\xFF';
    return out;
}

void PutCommon(Bytes& h, const Entry& e, uint32_t packedField) {
    const char method[] = "-lh0-";
    for (int i = 0; i < 5; ++i) h[2 + i] = uint8_t(method[i]);
    Put32(h, 7, packedField);
    Put32(h, 11, uint32_t(e.data.size()));
    Put16(h, 15, e.dosTime);
    Put16(h, 17, e.dosDate);
    h[19] = uint8_t(e.attributes);
    h[20] = e.level;
}

// An extended header whose next-size field (its last two bytes) the caller fills in.
Bytes Extension(uint8_t type, const std::string& data) {
    Bytes x(1 + data.size() + 2, 0);
    x[0] = type;
    std::memcpy(x.data() + 1, data.data(), data.size());
    return x;
}

void AppendChain(Bytes& h, std::vector<Bytes>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
        Put16(chain[i], chain[i].size() - 2, i + 1 < chain.size() ? chain[i + 1].size() : 0);
        h.insert(h.end(), chain[i].begin(), chain[i].end());
    }
}

Bytes Header(const Entry& e) {
    const uint16_t crc = Crc16(e.data);
    if (e.level == 0 || e.level == 1) {
        const std::string stored = e.level == 0 ? e.directory + e.name : e.name;
        const size_t n = stored.size();
        const size_t size = e.level == 0 ? n + 22 : n + 25;
        Bytes h(size + 2, 0);
        std::vector<Bytes> chain;
        if (e.level == 1 && !e.directory.empty())
            chain.push_back(Extension(2, StoredDirectory(e.directory)));
        uint32_t chainSize = 0;
        for (const Bytes& x : chain) chainSize += uint32_t(x.size());
        h[0] = uint8_t(size);
        PutCommon(h, e, uint32_t(e.data.size()) + chainSize);
        h[21] = uint8_t(n);
        std::memcpy(h.data() + 22, stored.data(), n);
        Put16(h, 22 + n, crc);
        if (e.level == 1) {
            h[24 + n] = 'M';
            Put16(h, 25 + n, chain.empty() ? 0 : uint32_t(chain[0].size()));
        }
        uint8_t sum = 0;
        for (size_t i = 2; i < size + 2; ++i) sum = uint8_t(sum + h[i]);
        h[1] = sum;
        AppendChain(h, chain);
        return h;
    }
    std::vector<Bytes> chain;
    chain.push_back(Extension(1, e.name));
    if (!e.directory.empty()) chain.push_back(Extension(2, StoredDirectory(e.directory)));
    Bytes h(26, 0);
    PutCommon(h, e, uint32_t(e.data.size()));
    Put16(h, 21, crc);
    h[23] = 'M';
    Put16(h, 24, uint32_t(chain[0].size()));
    AppendChain(h, chain);
    Put16(h, 0, uint32_t(h.size()));
    return h;
}

Bytes ArchiveBytes(const std::vector<Entry>& entries) {
    Bytes out;
    for (const Entry& e : entries) {
        const Bytes h = Header(e);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    // An archive without entries is an empty file.
    if (!entries.empty()) out.push_back(0);  // end of archive
    return out;
}

// ---- Names, directories and values from the input ----------------------------------------

// Names that differ only in letter case; with the table, the same path comes up twice.
const char* const kNames[] = {"a", "A", "b.txt", "B.TXT", "same", "x", "data.bin", "z_9-"};
const char* const kDirectories[] = {"", "d\\", "D\\", "sub\\x\\", "d", "sub\\x", "n\\e\\w", "q\\"};
const uint16_t kAttributes[] = {0x20, 0x00, 0x01, 0x02, 0x04, 0x21, 0x23, 0x26, 0x120, 0x8021};
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";

std::string GeneratedText(Lcg seed, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += kNameChars[Next(seed) % (sizeof kNameChars - 1)];
    if (!s.empty() && s[0] == '.') s[0] = 'n';  // no name of dots only
    return s;
}

std::string MakeName(Input& in) {
    const uint8_t s = Byte(in);
    if (s < 64) return kNames[s % 8];
    const Lcg seed{Byte(in)};
    if (s < 250) return GeneratedText(seed, 1 + s % 20);
    return GeneratedText(seed, 200 + size_t(s - 250) * 12);  // past what some levels hold
}

std::string MakeDirectory(Input& in) {
    const uint8_t s = Byte(in);
    if (s < 128) return kDirectories[s % 8];
    Lcg seed{Byte(in)};
    if (s >= 250) return std::string(200 + size_t(s - 250) * 12, 'd') + "\\";
    std::string d;
    const int parts = 1 + s % 3;
    for (int i = 0; i < parts; ++i) d += GeneratedText(Lcg{Next(seed)}, 1 + Next(seed) % 6) + "\\";
    if (s & 8) d.pop_back();  // the library adds the separator
    return d;
}

// The directory as an entry holds it: with its separator at the end.
std::string WithSeparator(std::string d) {
    if (!d.empty() && d.back() != '\\') d += '\\';
    return d;
}

HARNESS_LOOP Bytes MakeData(Input& in) {
    const uint8_t s = Byte(in);
    // Now and then data that take two copy chunks (of 32768 bytes).
    const size_t size = s < 248 ? s % 64 : 32768 + size_t(s - 248) * 64;
    Lcg seed{Byte(in)};
    Bytes data(size);
    for (uint8_t& b : data) b = Next(seed);
    return data;
}

Entry MakeEntry(Input& in) {
    Entry e;
    e.level = Byte(in) % 3;
    e.directory = WithSeparator(kDirectories[Byte(in) % 8]);
    e.name = kNames[0];
    const std::string name = MakeName(in);
    if (name.size() <= 20) e.name = name;
    e.data = MakeData(in);
    e.dosTime = Word(in);
    e.dosDate = Word(in);
    e.attributes = uint8_t(kAttributes[Byte(in) % 8]);
    return e;
}

// ---- Files -------------------------------------------------------------------------------

struct Workspace {
    std::string top;      // private to this process, holds the two folders below
    std::string root;     // holds the archive (and its link) and nothing else
    std::string archive;  // the file itself
    std::string hardLink;
    std::string symLink;
    std::string out;  // extraction folder, outside root
    std::string extracted;
    std::string source;  // a file to add, outside root
    ~Workspace() { Remove(); }
    void Remove() const {
        for (const std::string* p : {&archive, &hardLink, &symLink, &extracted, &source})
            if (!p->empty()) unlink(p->c_str());
        for (const std::string* p : {&root, &out, &top})
            if (!p->empty()) rmdir(p->c_str());
    }
};

Workspace gSpace;

// A finding ends the process without destructors: the folders go first (the input that
// caused it is saved by the fuzzer).
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_pack: %s\n", what);
    std::fflush(stderr);
    gSpace.Remove();
    __builtin_trap();
}

Workspace& Space() {
    Workspace& w = gSpace;
    if (!w.top.empty()) return w;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/arclha-fuzz-pack-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) Fail("no temporary folder");
    w.top = buffer.data();
    w.out = w.top + "/out";
    w.root = w.top + "/arc";
    if (mkdir(w.out.c_str(), 0700) != 0 || mkdir(w.root.c_str(), 0700) != 0)
        Fail("no working folders");
    w.archive = w.root + "/a.lzh";
    w.hardLink = w.root + "/link.lzh";
    w.symLink = w.root + "/sym.lzh";
    w.extracted = w.out + "/x.bin";
    w.source = w.out + "/source.bin";
    return w;
}

bool ReadFile(const std::string& path, Bytes* out) {
    out->clear();
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        out->insert(out->end(), chunk, chunk + n);
    }
    close(fd);
    return true;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return close(fd) == 0 && written;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

ino_t Inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

enum class Reach { kDirect, kHardLink, kSymLink };

// The archive's folder holds the archive and its link, nothing else (no copy left over).
// After a pack that failed part-way in place its journal may stand too: the handle's next
// pack or close, or a fresh open, finishes the move from it.
void CheckFolder(const Workspace& w, Reach reach, bool journalMayStand = false) {
    std::vector<std::string> expected = {"a.lzh"};
    if (reach == Reach::kHardLink) expected.push_back("link.lzh");
    if (reach == Reach::kSymLink) expected.push_back("sym.lzh");
    std::vector<std::string> found;
    // Few names, listed without std::filesystem, which would throw.
    DIR* dir = opendir(w.root.c_str());
    if (dir == nullptr) Fail("archive folder unreadable");
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") found.push_back(name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    if (journalMayStand) {
        const auto journal = std::find(found.begin(), found.end(), std::string("a.lzh.~pk"));
        if (journal != found.end()) found.erase(journal);
    }
    if (found != expected) {
        for (const std::string& name : found) std::fprintf(stderr, "  file %s\n", name.c_str());
        Fail("the archive folder holds other files than the archive");
    }
    if (reach == Reach::kHardLink && Inode(w.archive) != Inode(w.hardLink))
        Fail("a pack broke the archive's hard link");
    struct stat st;
    if (reach == Reach::kSymLink && (lstat(w.symLink.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)))
        Fail("a pack replaced the symbolic link");
}

// ---- What the library lists ------------------------------------------------------------

// One entry as compared: stored path, data, time, date, attributes, header level.
using Seen = std::tuple<std::string, Bytes, uint16_t, uint16_t, uint16_t, uint8_t>;

// A header keeps the attributes' low byte; the handle that changed them keeps all 16 bits.
Seen SeenOf(const Entry& e, bool withData, bool fromHeader) {
    return {e.directory + e.name,
            withData ? e.data : Bytes{},
            e.dosTime,
            e.dosDate,
            fromHeader ? uint16_t(e.attributes & 0xFF) : e.attributes,
            e.level};
}

uint32_t Le(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void PrintSeen(const char* title, const std::vector<Seen>& list) {
    std::fprintf(stderr, "%s:\n", title);
    for (const Seen& s : list) {
        std::fprintf(stderr, "  '%s' %zu bytes time %04x date %04x attr %04x level %u\n",
                     std::get<0>(s).c_str(), std::get<1>(s).size(), std::get<2>(s), std::get<3>(s),
                     std::get<4>(s), std::get<5>(s));
    }
}

// Every entry of the handle in its order; with `extract`, each one's data as extracted.
std::vector<Seen> Listing(const Workspace& w, ARCLHA_HANDLE handle, bool extract) {
    uint8_t count[2] = {0, 0};
    if (ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr) != ARCLHA_OK)
        Fail("no entry count");
    std::vector<Seen> found;
    static Bytes record(kRecordRoom);
    for (uint16_t i = 0; i < Le(count, 2); ++i) {
        uint8_t level = 0xFF;
        if (ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_RECORD, record.data(),
                           uint16_t(record.size()), nullptr) != ARCLHA_OK ||
            ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_HEADER_LEVEL, &level, 1,
                           nullptr) != ARCLHA_OK) {
            Fail("an entry cannot be read");
        }
        Bytes data;
        if (extract) {
            const int32_t r =
                ZipExtractFile(handle, nullptr, i, w.out.c_str(), "x.bin", 0, nullptr);
            if (r != ARCLHA_OK) {
                std::fprintf(stderr, "fuzz_pack: extracting entry %u gave %d\n", i, r);
                Fail("an entry does not extract");
            }
            if (!ReadFile(w.extracted, &data)) Fail("the extracted file is missing");
            unlink(w.extracted.c_str());
        }
        const uint8_t* p = record.data();
        found.emplace_back(std::string(reinterpret_cast<const char*>(p + ARCLHA_INFO_DIRECTORY)) +
                               reinterpret_cast<const char*>(p + ARCLHA_INFO_NAME),
                           std::move(data), uint16_t(Le(p + ARCLHA_INFO_DOS_TIME, 2)),
                           uint16_t(Le(p + ARCLHA_INFO_DOS_DATE, 2)),
                           uint16_t(Le(p + ARCLHA_INFO_ATTRIBUTES, 2)), level);
    }
    return found;
}

void Compare(std::vector<Seen> expected, std::vector<Seen> found, bool anyOrder, const char* what) {
    if (anyOrder) {
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
    }
    if (found == expected) return;
    PrintSeen("expected", expected);
    PrintSeen("found", found);
    Fail(what);
}

// Opens the archive afresh, read-only: it holds exactly the model's entries, in any order
// (an entry written anew moves to the end), and each extracts byte for byte.
void CheckFresh(const Workspace& w, const std::string& path, const std::vector<Entry>& model) {
    ARCLHA_HANDLE handle = nullptr;
    const int32_t opened = ZipOpen(path.c_str(), &handle, 0, nullptr);
    if (opened != ARCLHA_OK) {
        std::fprintf(stderr, "fuzz_pack: fresh open gave %d\n", opened);
        Fail("the archive does not open afresh");
    }
    const std::vector<Seen> found = Listing(w, handle, true);
    ZipClose(handle);
    std::vector<Seen> expected;
    for (const Entry& e : model) expected.push_back(SeenOf(e, true, true));
    Compare(expected, found, true, "a fresh open finds other entries than the model");
}

// ---- The run ------------------------------------------------------------------------------

struct Fault {
    bool armed;
    hooks::FaultKind kind;
    uint32_t nth;
    uint32_t code;
};

const hooks::FaultKind kKinds[] = {hooks::FaultKind::kWrite,  hooks::FaultKind::kSeek,
                                   hooks::FaultKind::kSetEnd, hooks::FaultKind::kAlloc,
                                   hooks::FaultKind::kFlush,  hooks::FaultKind::kRename};
const uint32_t kCodes[] = {112, 29, 5};
constexpr int32_t kFileChanged = 33;

struct Run {
    const Workspace& w;
    Reach reach;
    std::string path;  // as the library is given it
    ARCLHA_HANDLE handle;
    std::vector<Entry> model;  // the handle's entries, in its order
    bool modified;             // a change took effect: the next pack has work
    // The file shows exactly the model (packed, or as built), not only once packed.
    bool diskIsModel;
    // A pack in place stopped part-way: the file shows the model again only once the next
    // pack, change or close has completed it.
    bool halfMoved;
    // A writing call failed while a pack was pending: the completion it began may have
    // stopped part-way too.
    bool mayBeHalfMoved;
    // A pack failed and nothing has succeeded since: the handle may still mean to complete
    // it (also when it stopped before it moved anything).
    bool packPending;
    // The file is no longer what the handle last saw: every writing call is refused with 33
    // and the file keeps `disk`.
    bool stale;
    std::vector<Entry> disk;
};

const std::vector<Entry>& OnDisk(const Run& run) {
    return run.stale ? run.disk : run.model;
}

void Arm(const Fault& f) {
    hooks::ClearFaults();
    if (f.armed) hooks::InjectFault(f.kind, f.nth, f.code);
}

// The handle lists the model, in order, and between changes its entries extract too (not
// while a pack in place is half done, nor after another writer moved the data under it).
void CheckHandle(const Run& run, bool extract) {
    extract = extract && !run.halfMoved && !run.mayBeHalfMoved && !run.stale;
    std::vector<Seen> expected;
    for (const Entry& e : run.model) expected.push_back(SeenOf(e, extract, false));
    Compare(expected, Listing(run.w, run.handle, extract), false,
            "the handle lists other entries than the model");
}

// The result of a writing call: one whose inputs are valid succeeds unless a fault could
// have struck it; one through a stale handle is refused.
void ExpectWrite(const Run& run, const Fault& f, int32_t r, bool valid) {
    if (run.stale) {
        if (r == ARCLHA_OK) Fail("a writing call through a stale handle succeeded");
        if (!f.armed && r != kFileChanged) {
            std::fprintf(stderr, "fuzz_pack: stale handle gave %d\n", r);
            Fail("a writing call through a stale handle was not refused with 33");
        }
        return;
    }
    if (r != ARCLHA_OK && valid && !f.armed) {
        std::fprintf(stderr, "fuzz_pack: writing call gave %d\n", r);
        Fail("a valid change failed without a fault");
    }
    if (r == ARCLHA_OK && !valid) Fail("an invalid change succeeded");
}

// A writing call succeeded: a pack in place that had stopped was completed first.
void Completed(Run& run) {
    run.halfMoved = false;
    run.mayBeHalfMoved = false;
    run.packPending = false;
}

// Ends a change: the fault is disarmed. A change first completes a pending pack in place,
// so one that failed may have left the entries half moved.
int32_t EndChange(Run& run, int32_t r) {
    hooks::ClearFaults();
    if (r != ARCLHA_OK && run.packPending) run.mayBeHalfMoved = true;
    return r;
}

// A change took effect: the file now carries the change's appended bytes.
void Changed(Run& run) {
    Completed(run);
    run.modified = true;
    run.diskIsModel = false;
}

// `text` passed to the library as exactly `length` bytes (a shorter length cuts it): the
// library must read no further. What the entry is then to hold comes back in *taken.
int32_t SetText(Run& run, uint16_t index, int32_t infoClass, const std::string& text,
                uint32_t length, std::string* taken) {
    Bytes buffer(text.begin(), text.end());
    buffer.push_back(0);
    buffer.resize(length & 0xFFFF);
    const size_t n = std::min<size_t>(length & 0xFFFF, text.size());
    *taken = text.substr(0, n);
    // An empty buffer has no address to give: the library reads nothing of it anyway.
    static const uint8_t kNothing = 0;
    const void* bytes = buffer.empty() ? &kNothing : buffer.data();
    return ZipSetFileInfo(run.handle, nullptr, nullptr, index, infoClass, bytes, length);
}

// The length passed with a text: mostly with its zero, sometimes shorter, sometimes with
// bits above the 16 that count.
uint32_t TextLength(Input& in, const std::string& text) {
    const uint8_t m = Byte(in);
    uint32_t length = uint32_t(text.size() + 1);
    if (m >= 200) length = m % uint32_t(text.size() + 2);
    if (m & 1 && m >= 100) length |= 0x10000;
    return length;
}

void DoDelete(Run& run, Input& in, const Fault& f) {
    const uint16_t index = uint16_t(Byte(in) % (run.model.size() + 1));
    Arm(f);
    const int32_t r = EndChange(run, ZipDeleteFile(run.handle, nullptr, index));
    ExpectWrite(run, f, r, index < run.model.size());
    if (r != ARCLHA_OK) return;
    run.model.erase(run.model.begin() + index);
    Changed(run);
}

void DoRename(Run& run, Input& in, const Fault& f, bool directory) {
    const uint16_t index = uint16_t(Byte(in) % (run.model.size() + 1));
    const std::string text = directory ? MakeDirectory(in) : MakeName(in);
    const uint32_t length = TextLength(in, text);
    std::string taken;
    Arm(f);
    const int32_t r =
        EndChange(run, SetText(run, index, directory ? ARCLHA_FILE_DIRECTORY : ARCLHA_FILE_NAME,
                               text, length, &taken));
    if (index >= run.model.size()) return ExpectWrite(run, f, r, false);
    // Length 0: nothing to change; it succeeds and writes nothing.
    if ((length & 0xFFFF) == 0) {
        ExpectWrite(run, f, r, true);
        if (r == ARCLHA_OK) Completed(run);
        return;
    }
    Entry& e = run.model[index];
    const std::string newDirectory = directory ? WithSeparator(taken) : e.directory;
    const std::string newName = directory ? e.name : taken;
    // Short paths fit every header level; longer ones may be refused.
    if (newName.empty() || newName.size() + newDirectory.size() <= 100)
        ExpectWrite(run, f, r, !newName.empty());
    else if (run.stale)
        ExpectWrite(run, f, r, false);
    if (r != ARCLHA_OK) return;
    e.directory = newDirectory;
    e.name = newName;
    Changed(run);
}

void DoTime(Run& run, Input& in, const Fault& f) {
    const uint16_t index = uint16_t(Byte(in) % (run.model.size() + 1));
    const uint8_t m = Byte(in);
    // 0 changes nothing, 2 or 3 the time alone, 4 or more the date too.
    const uint32_t lengths[] = {0, 2, 3, 4, 6};
    uint32_t length = lengths[m % 5] | ((m & 0x80) ? 0x10000 : 0);
    uint16_t time = Word(in);
    uint16_t date = Word(in);
    if (index < run.model.size() && run.model[index].level == 2) {
        // A level-2 header stores the time as seconds since 1970 (32 bits): only a valid DOS
        // date and time up to 2099 comes back as it was set. A new time alone keeps a date
        // read from the header, which may lie in 2106; the date is set with it then.
        time = uint16_t(((time % 24) << 11) | (((time / 24) % 60) << 5) | ((time / 1440) % 30));
        date = uint16_t(((date % 120) << 9) | ((1 + (date / 120) % 12) << 5) |
                        (1 + (date / 1440) % 28));
        const uint16_t n = uint16_t(length);
        if ((n == 2 || n == 3) && (run.model[index].dosDate >> 9) >= 120) length += 4 - n;
    }
    const uint16_t n = uint16_t(length);
    Bytes buffer(n);
    const uint8_t bytes[6] = {
        uint8_t(time), uint8_t(time >> 8), uint8_t(date), uint8_t(date >> 8), 0xEE, 0xEE};
    if (n > 0) std::memcpy(buffer.data(), bytes, n);
    static const uint8_t kNothing = 0;
    Arm(f);
    const int32_t r =
        EndChange(run, ZipSetFileInfo(run.handle, nullptr, nullptr, index, ARCLHA_FILE_TIME_DATE,
                                      n == 0 ? &kNothing : buffer.data(), length));
    ExpectWrite(run, f, r, index < run.model.size());
    if (r != ARCLHA_OK) return;
    if (n == 0) {
        Completed(run);
        return;
    }
    run.model[index].dosTime = time;
    if (n >= 4) run.model[index].dosDate = date;
    Changed(run);
}

void DoAttributes(Run& run, Input& in, const Fault& f) {
    const uint16_t index = uint16_t(Byte(in) % (run.model.size() + 1));
    const uint8_t m = Byte(in);
    // Exactly 2 bytes; 0 changes nothing; any other length is refused.
    const uint32_t lengths[] = {2, 2, 2, 0, 1, 3, 4, 2};
    const uint32_t length = lengths[m % 8] | ((m & 0x80) ? 0x10000 : 0);
    const uint16_t n = uint16_t(length);
    const uint16_t value = kAttributes[Byte(in) % 10];
    Bytes buffer(n, 0);
    if (n >= 1) buffer[0] = uint8_t(value);
    if (n >= 2) buffer[1] = uint8_t(value >> 8);
    static const uint8_t kNothing = 0;
    Arm(f);
    const int32_t r =
        EndChange(run, ZipSetFileInfo(run.handle, nullptr, nullptr, index, ARCLHA_FILE_ATTRIBUTES,
                                      n == 0 ? &kNothing : buffer.data(), length));
    ExpectWrite(run, f, r, index < run.model.size() && (n == 0 || n == 2));
    if (r != ARCLHA_OK) return;
    if (n == 0) {
        Completed(run);
        return;
    }
    run.model[index].attributes = value;
    Changed(run);
}

// The file as it stands: its bytes and which file the path names.
struct FileState {
    Bytes bytes;
    ino_t inode;
};

FileState StateOf(const Workspace& w) {
    FileState s;
    if (!ReadFile(w.archive, &s.bytes)) Fail("the archive is gone");
    s.inode = Inode(w.archive);
    return s;
}

// Returns the pack's result.
int32_t DoPack(Run& run, const Fault& f) {
    FileState before;
    if (f.armed) before = StateOf(run.w);
    Arm(f);
    const int32_t r = ZipPack(run.handle);
    hooks::ClearFaults();
    CheckFolder(run.w, run.reach, r != ARCLHA_OK);
    if (r == ARCLHA_OK) {
        // Through a stale handle only a pack with nothing to do succeeds.
        if (run.stale && run.modified) Fail("a pack through a stale handle succeeded");
        if (!run.stale) {
            Completed(run);
            run.diskIsModel = true;
        }
        CheckFresh(run.w, run.path, OnDisk(run));
        return r;
    }
    if (run.stale || !run.modified) {
        ExpectWrite(run, f, r, true);
        return r;
    }
    if (!f.armed) {
        std::fprintf(stderr, "fuzz_pack: pack gave %d\n", r);
        Fail("a pack failed without a fault");
    }
    run.packPending = true;
    const FileState after = StateOf(run.w);
    if (after.inode != before.inode && f.kind == hooks::FaultKind::kFlush) {
        // The packed file took the archive's place and the handle went on with it; only the
        // write-back of the folder's entry failed, which the pack reports.
        Completed(run);
        run.diskIsModel = true;
        CheckFresh(run.w, run.path, run.model);
    } else if (after.inode != before.inode) {
        // The packed file took the archive's place, and the handle kept the old one.
        run.stale = true;
        run.disk = run.model;
        Completed(run);
        CheckFresh(run.w, run.path, run.disk);
    } else if (after.bytes != before.bytes || Exists(run.w.archive + ".~pk")) {
        // Moved in place and stopped (its journal stands also when the bytes it wrote so far
        // were those already there).
        run.halfMoved = true;
        run.diskIsModel = false;
    }
    return r;
}

// Another writer deletes an entry of the packed archive and packs it: this handle is then
// stale, and the file keeps what the other writer made of it.
void DoOtherWriter(Run& run, Input& in) {
    const uint8_t pick = Byte(in);
    // Not while this handle may still complete a pack: its close would be refused then.
    if (!run.diskIsModel || run.stale || run.packPending || run.model.empty()) return;
    ARCLHA_HANDLE other = nullptr;
    if (ZipOpen(run.path.c_str(), &other, ARCLHA_OPEN_READ_WRITE, nullptr) != ARCLHA_OK)
        Fail("a second writer cannot open the archive");
    // The other handle has the entries in file order, which need not be this handle's.
    const std::vector<Seen> seen = Listing(run.w, other, true);
    std::vector<Seen> expected;
    for (const Entry& e : run.model) expected.push_back(SeenOf(e, true, true));
    Compare(expected, seen, true, "a second writer finds other entries than the model");
    const uint16_t index = uint16_t(pick % seen.size());
    if (ZipDeleteFile(other, nullptr, index) != ARCLHA_OK || ZipPack(other) != ARCLHA_OK ||
        ZipClose(other) != ARCLHA_OK) {
        Fail("a second writer failed");
    }
    CheckFolder(run.w, run.reach);
    run.disk = run.model;
    for (size_t i = 0; i < run.disk.size(); ++i) {
        if (SeenOf(run.disk[i], true, true) == seen[index]) {
            run.disk.erase(run.disk.begin() + long(i));
            break;
        }
    }
    run.stale = true;
    CheckFresh(run.w, run.path, run.disk);
}

// ---- Kills -------------------------------------------------------------------------------

// The source of an add carries one time, in even seconds, that every header level keeps.
constexpr time_t kSourceTime = 981173106;  // 2001-02-03 04:05:06 UTC
constexpr uint16_t kSourceDosTime = (4 << 11) | (5 << 5) | (6 / 2);
constexpr uint16_t kSourceDosDate = ((2001 - 1980) << 9) | (2 << 5) | 3;
constexpr uint16_t kSourceAttributes = 0x20;

HARNESS_LOOP Bytes MakeSourceData(Input& in) {
    const uint8_t s = Byte(in);
    Lcg seed{Byte(in)};
    Bytes data(size_t(s % 64) * 37);
    // Half of them repeat a short run, which -lh5- makes smaller; the others stay stored.
    const size_t period = (s & 0x40) ? 1 + s % 13 : data.size();
    for (size_t i = 0; i < data.size(); ++i) data[i] = i < period ? Next(seed) : data[i - period];
    return data;
}

void WriteSource(const Workspace& w, const Bytes& data) {
    const struct timespec times[2] = {{kSourceTime, 0}, {kSourceTime, 0}};
    if (!WriteFile(w.source, data) || utimensat(AT_FDCWD, w.source.c_str(), times, 0) != 0)
        Fail("cannot write the source of an add");
}

enum class KilledChange { kNone, kDelete, kRename, kRenameDirectory, kAdd };

// A change (or none) and then a pack, with the process killed at the nth call of a kind; an
// add may stop before the pack.
struct KilledOperation {
    KilledChange change;
    uint16_t index;
    std::string text;  // the new name or directory; the directory of an add
    std::string name;  // the name of an add
    uint8_t level;     // the header level of an add
    bool pack;
    hooks::FaultKind kind;
    uint32_t nth;
};

const hooks::FaultKind kKillKinds[] = {hooks::FaultKind::kWrite, hooks::FaultKind::kFlush,
                                       hooks::FaultKind::kSeek, hooks::FaultKind::kSetEnd,
                                       hooks::FaultKind::kRename};

// The child's part: it exits 0 when the operation completes, 3 when a call failed.
[[noreturn]] void RunKilled(const Run& run, const KilledOperation& k) {
    hooks::ClearFaults();
    hooks::InjectFault(k.kind, k.nth, hooks::kKillProcess);
    int32_t r = ARCLHA_OK;
    switch (k.change) {
        case KilledChange::kNone:
            break;
        case KilledChange::kDelete:
            r = ZipDeleteFile(run.handle, nullptr, k.index);
            break;
        case KilledChange::kRename:
        case KilledChange::kRenameDirectory:
            r = ZipSetFileInfo(
                run.handle, nullptr, nullptr, k.index,
                k.change == KilledChange::kRename ? ARCLHA_FILE_NAME : ARCLHA_FILE_DIRECTORY,
                k.text.c_str(), uint32_t(k.text.size() + 1));
            break;
        case KilledChange::kAdd:
            r = ZipAddFileEx(run.handle, run.w.source.c_str(), k.text.c_str(), k.name.c_str(), 1,
                             nullptr, nullptr, 0, k.level);
            break;
    }
    if (r == ARCLHA_OK && k.pack) r = ZipPack(run.handle);
    if (r != ARCLHA_OK) {
        std::fprintf(stderr, "fuzz_pack: the operation to be killed gave %d\n", r);
        _exit(3);
    }
    _exit(0);
}

std::vector<Seen> FreshListing(const Workspace& w, const std::string& path) {
    ARCLHA_HANDLE handle = nullptr;
    const int32_t opened = ZipOpen(path.c_str(), &handle, 0, nullptr);
    if (opened != ARCLHA_OK) {
        std::fprintf(stderr, "fuzz_pack: fresh open gave %d\n", opened);
        Fail("the archive does not open afresh after a kill");
    }
    std::vector<Seen> found = Listing(w, handle, true);
    ZipClose(handle);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<Seen> SortedSeen(const std::vector<Entry>& model) {
    std::vector<Seen> out;
    for (const Entry& e : model) out.push_back(SeenOf(e, true, true));
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh read-write handle becomes the run's: the model takes its order, and the
// attributes its headers keep.
void AdoptFreshHandle(Run& run, std::vector<Entry> model) {
    if (ZipOpen(run.path.c_str(), &run.handle, ARCLHA_OPEN_READ_WRITE, nullptr) != ARCLHA_OK)
        Fail("the archive does not open for writing after a kill");
    run.model.clear();
    for (const Seen& seen : Listing(run.w, run.handle, true)) {
        auto match = std::find_if(model.begin(), model.end(),
                                  [&](const Entry& e) { return SeenOf(e, true, true) == seen; });
        if (match == model.end()) Fail("a fresh handle lists an entry the model lacks");
        match->attributes &= 0xFF;
        run.model.push_back(*match);
        model.erase(match);
    }
    if (!model.empty()) Fail("a fresh handle lacks an entry of the model");
    run.stale = false;
    run.disk.clear();
    Completed(run);
    run.diskIsModel = true;
}

// A child runs the operation and is killed part-way (or completes it). A fresh open then
// finds exactly the entries before it or exactly those after it, each extracting byte for
// byte (only the completed operation must show those after); the run goes on from a fresh
// read-write handle, whose change and pack succeed and remove what the child left.
void DoKilled(Run& run, Input& in) {
    KilledOperation k{};
    const uint8_t m = Byte(in);
    k.kind = kKillKinds[Byte(in) % 5];
    k.nth = 1 + Byte(in) % (k.kind == hooks::FaultKind::kWrite ? 8 : 3);
    const uint8_t pick = Byte(in);
    const std::string name = MakeName(in);
    const std::string directory = kDirectories[Byte(in) % 8];
    const uint8_t level = Byte(in) % 3;
    const Bytes source = MakeSourceData(in);
    const uint8_t nextPick = Byte(in);
    if (!run.diskIsModel || run.stale || run.packPending || run.halfMoved || run.mayBeHalfMoved)
        return;
    const KilledChange kChanges[] = {KilledChange::kNone,   KilledChange::kDelete,
                                     KilledChange::kRename, KilledChange::kRenameDirectory,
                                     KilledChange::kAdd,    KilledChange::kAdd};
    k.change = run.model.empty() ? KilledChange::kAdd : kChanges[m % 6];
    k.pack = k.change != KilledChange::kAdd || (m & 0x80) != 0;
    k.index = run.model.empty() ? 0 : uint16_t(pick % run.model.size());
    // Names and directories that fit every header level: the change must succeed.
    const std::string shortName = name.size() <= 20 ? name : kNames[pick % 8];
    std::vector<Entry> after = run.model;
    switch (k.change) {
        case KilledChange::kNone:
            break;
        case KilledChange::kDelete:
            after.erase(after.begin() + k.index);
            break;
        case KilledChange::kRename:
            k.text = shortName;
            after[k.index].name = shortName;
            break;
        case KilledChange::kRenameDirectory:
            k.text = directory;
            after[k.index].directory = WithSeparator(directory);
            break;
        case KilledChange::kAdd:
            // Only the directory part of the archive path counts.
            k.text = WithSeparator(directory);
            k.name = shortName;
            k.level = level;
            after.push_back(Entry{WithSeparator(directory), shortName, source, kSourceDosTime,
                                  kSourceDosDate, kSourceAttributes, level});
            WriteSource(run.w, source);
            break;
    }
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) Fail("cannot fork");
    if (child == 0) RunKilled(run, k);
    int status = 0;
    // libFuzzer's timers interrupt the wait now and then.
    pid_t waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR) waited = waitpid(child, &status, 0);
    if (waited != child) Fail("cannot wait for the child");
    const bool exited = WIFEXITED(status);
    const bool killed = exited && WEXITSTATUS(status) == hooks::kKilledExitCode;
    if (!exited || (!killed && WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "fuzz_pack: child status %#x\n", unsigned(status));
        Fail("the operation to be killed failed without a fault");
    }

    // The handle saw the file before the child changed it. It goes first: the child's lock,
    // taken through it, would otherwise outlive the child and keep a fresh open from
    // finishing a move in place that the kill stopped.
    if (ZipClose(run.handle) != ARCLHA_OK) Fail("the close after a kill failed");
    run.handle = nullptr;
    const std::vector<Seen> found = FreshListing(run.w, run.path);
    const bool showsAfter = found == SortedSeen(after);
    const bool showsBefore = found == SortedSeen(run.model);
    if (!showsAfter && !(killed && showsBefore)) {
        std::fprintf(stderr, "fuzz_pack: change %d, kill at call %u of kind %d%s\n", int(k.change),
                     k.nth, int(k.kind), killed ? "" : " (not reached)");
        PrintSeen("before", SortedSeen(run.model));
        PrintSeen("after", SortedSeen(after));
        PrintSeen("found", found);
        Fail(killed ? "after a kill, a fresh open finds neither the entries before nor after"
                    : "after a completed operation, a fresh open finds other entries");
    }
    AdoptFreshHandle(run, showsAfter ? after : run.model);

    int32_t r = ARCLHA_OK;
    if (run.model.empty()) {
        WriteSource(run.w, source);
        r = ZipAddFileEx(run.handle, run.w.source.c_str(), nullptr, "again", 1, nullptr, nullptr, 0,
                         level);
        if (r == ARCLHA_OK)
            run.model.push_back(Entry{"", "again", source, kSourceDosTime, kSourceDosDate,
                                      kSourceAttributes, level});
    } else {
        const uint16_t index = uint16_t(nextPick % run.model.size());
        r = ZipDeleteFile(run.handle, nullptr, index);
        if (r == ARCLHA_OK) run.model.erase(run.model.begin() + index);
    }
    if (r == ARCLHA_OK) r = ZipPack(run.handle);
    if (r != ARCLHA_OK) {
        std::fprintf(stderr, "fuzz_pack: the change after a kill gave %d\n", r);
        Fail("a change and pack after a kill failed");
    }
    run.modified = true;
    CheckFolder(run.w, run.reach);
    CheckFresh(run.w, run.path, run.model);
}

// The end: either pack once more and close, or close at once after a failed pack (the
// close must complete a pack in place that stopped).
void Finish(Run& run, bool closeAtOnce) {
    if (!closeAtOnce && !run.stale) {
        const int32_t r = ZipPack(run.handle);
        CheckFolder(run.w, run.reach);
        if (r != ARCLHA_OK) {
            std::fprintf(stderr, "fuzz_pack: final pack gave %d\n", r);
            Fail("the final pack failed without a fault");
        }
        Completed(run);
        run.diskIsModel = true;
    }
    const bool mustMatch = run.diskIsModel || run.stale || run.halfMoved;
    FileState before;
    if (!mustMatch) before = StateOf(run.w);
    const int32_t closed = ZipClose(run.handle);
    run.handle = nullptr;
    if (closed != ARCLHA_OK) {
        std::fprintf(stderr, "fuzz_pack: close gave %d\n", closed);
        Fail("the close failed without a fault");
    }
    CheckFolder(run.w, run.reach);
    // A close that had nothing to complete writes nothing but may cut off the room reserved
    // for a pack; one that wrote more has packed.
    if (!mustMatch) {
        const FileState after = StateOf(run.w);
        const Bytes& b = before.bytes;
        const Bytes& a = after.bytes;
        const bool cut = a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
        if (cut && after.inode == before.inode) return;
    }
    CheckFresh(run.w, run.path, OnDisk(run));
}

void Prepare(const Workspace& w, Reach reach, const Bytes& archive) {
    for (const std::string* p : {&w.archive, &w.hardLink, &w.symLink, &w.extracted})
        unlink(p->c_str());
    if (!WriteFile(w.archive, archive)) Fail("cannot write the archive");
    if (reach == Reach::kHardLink && link(w.archive.c_str(), w.hardLink.c_str()) != 0)
        Fail("cannot link the archive");
    if (reach == Reach::kSymLink && symlink("a.lzh", w.symLink.c_str()) != 0)
        Fail("cannot link the archive");
}

}  // namespace

// One time zone, the same on every run: level-2 times are converted through it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    // A sanitizer's report ends the process too.
    __sanitizer_set_death_callback([] { gSpace.Remove(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Workspace& w = Space();
    Input in{data, size, 0};
    const uint8_t setup = Byte(in);
    const Reach reach = setup % 3 == 0   ? Reach::kDirect
                        : setup % 3 == 1 ? Reach::kHardLink
                                         : Reach::kSymLink;
    const bool closeAtOnce = (setup & 0x80) != 0;
    std::vector<Entry> entries;
    const int count = Byte(in) % (kMaxEntries + 1);
    for (int i = 0; i < count; ++i) entries.push_back(MakeEntry(in));
    Prepare(w, reach, ArchiveBytes(entries));

    Run run{.w = w,
            .reach = reach,
            .path = reach == Reach::kSymLink ? w.symLink : w.archive,
            .handle = nullptr,
            .model = entries,
            .modified = false,
            .diskIsModel = true,
            .halfMoved = false,
            .mayBeHalfMoved = false,
            .packPending = false,
            .stale = false,
            .disk = {}};
    hooks::ClearFaults();
    if (ZipOpen(run.path.c_str(), &run.handle, ARCLHA_OPEN_READ_WRITE, nullptr) != ARCLHA_OK)
        Fail("the archive built does not open");
    // A level-2 header's time field holds seconds since 1970: the entry holds the reader's
    // local form of it, and keeps it through every pack until its time is changed.
    const std::vector<Seen> opened = Listing(w, run.handle, false);
    if (opened.size() != run.model.size()) Fail("the archive built lists other entries");
    for (size_t i = 0; i < opened.size(); ++i) {
        if (run.model[i].level != 2) continue;
        run.model[i].dosTime = std::get<2>(opened[i]);
        run.model[i].dosDate = std::get<3>(opened[i]);
    }
    CheckHandle(run, true);

    bool lastPackFailed = false;
    bool killedOnce = false;
    for (int op = 0; op < kMaxOperations && !Done(in); ++op) {
        const uint8_t o = Byte(in);
        Fault f{false, hooks::FaultKind::kWrite, 0, 0};
        if (o & 0x80) {
            f.armed = true;
            f.kind = kKinds[Byte(in) % 6];
            f.nth = 1 + Byte(in) % 50;
            f.code = kCodes[Byte(in) % 3];
        }
        lastPackFailed = false;
        switch (o & 7) {
            case 0:
            case 1:
                DoDelete(run, in, f);
                break;
            case 2:
                DoRename(run, in, f, false);
                break;
            case 3:
                DoRename(run, in, f, true);
                break;
            case 4:
                DoTime(run, in, f);
                break;
            case 5:
                DoAttributes(run, in, f);
                break;
            case 6:
                lastPackFailed = DoPack(run, f) != ARCLHA_OK;
                break;
            default:  // no writing call of this handle: a fault armed for it goes unused
                if (o & 0x40) {
                    DoOtherWriter(run, in);
                } else if ((o & 0x30) == 0x30 && !killedOnce) {
                    // Seldom, and once at most: a fork costs more than the rest of a run.
                    killedOnce = true;
                    DoKilled(run, in);
                } else {
                    CheckHandle(run, true);
                }
                break;
        }
        CheckHandle(run, false);
    }
    Finish(run, closeAtOnce && lastPackFailed);
    return 0;
}
