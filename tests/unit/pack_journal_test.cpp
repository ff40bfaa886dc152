// The journal of a pack in place: the reader against journals built here from the layout
// in src/ops/pack_journal.h (with a CRC-32 of its own), and runs of plans stopped at every
// write and write-back to the disk in turn, then finished from the journal they left, as an
// open after a crash finishes them.
#include "ops/pack_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "arclha.h"
#include "platform/test_hooks.h"
#include "test_support.h"

namespace arclha {
namespace {

using testsupport::Bytes;
using testsupport::Pattern;
using testsupport::Put32;
using testsupport::PutAt32;
namespace fs = std::filesystem;
namespace hooks = platform::testing;

constexpr uint32_t kRoom = 32768;

void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// CRC-32 (the ZIP one) bit by bit.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}
uint32_t Crc32(const Bytes& b) {
    return Crc32(b.data(), b.size());
}

struct Step {
    MoveKind kind;
    uint32_t target;
    uint32_t length;
    uint32_t source;
};

struct Record {
    uint32_t sequence;
    uint32_t step;
    uint32_t offset;
    uint32_t windowStart;
    Bytes window;
};

// A journal as the layout describes it. Fields are given as they should be, and a test
// changes what it is about.
struct JournalBytes {
    uint64_t volume = 7;
    uint64_t index = 9;
    uint32_t start = 1000;
    uint32_t grown = 2000;
    uint32_t final = 1500;
    std::vector<Step> steps;
    Bytes literals;
    uint32_t room = kRoom;
    uint32_t stepCountField = UINT32_MAX;  // the count written, when not steps.size()
    std::vector<Record> records;

    Bytes Encode() const {
        Bytes table;
        for (const Step& s : steps) {
            table.push_back(uint8_t(s.kind));
            Put32(table, s.target);
            Put32(table, s.length);
            Put32(table, s.source);
        }
        Bytes plan = table;
        plan.insert(plan.end(), literals.begin(), literals.end());
        Bytes out = {'A', 'r', 'c', 'P', 'a', 'c', 'k', 0x1A, 1, 0, 0, 0};
        Put32(out, uint32_t(volume));
        Put32(out, uint32_t(volume >> 32));
        Put32(out, uint32_t(index));
        Put32(out, uint32_t(index >> 32));
        Put32(out, start);
        Put32(out, grown);
        Put32(out, final);
        Put32(out, stepCountField != UINT32_MAX ? stepCountField : uint32_t(steps.size()));
        Put32(out, uint32_t(literals.size()));
        Put32(out, room);
        Put32(out, Crc32(plan));
        Put32(out, Crc32(out.data(), 56));
        Put32(out, 0);
        out.insert(out.end(), plan.begin(), plan.end());
        // Each record in its slot of 24 + room bytes; the file ends after the last window.
        const size_t slots = out.size();
        for (size_t i = 0; i < records.size(); ++i) {
            const Record& r = records[i];
            out.resize(slots + i * (24 + kRoom));
            Put32(out, r.sequence);
            Put32(out, r.step);
            Put32(out, r.offset);
            Put32(out, r.windowStart);
            Put32(out, uint32_t(r.window.size()));
            const uint32_t head = Crc32(out.data() + out.size() - 20, 20);
            Put32(out, Crc32(r.window.data(), r.window.size(), head));
            out.insert(out.end(), r.window.begin(), r.window.end());
        }
        return out;
    }
};

class PackJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testsupport::TestTempPath("pj_", "");
        fs::create_directories(folder_);
    }
    void TearDown() override {
        hooks::ClearFaults();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string Path(const char* name) const { return (fs::path(folder_) / name).string(); }

    // ReadMoveJournal of the bytes, with the record and window it chose.
    int32_t Read(const Bytes& bytes, MovePlan* plan, MoveRecord* record, Bytes* window) {
        WriteAll(Path("j"), bytes);
        ArchiveFile* file = nullptr;
        EXPECT_EQ(OpenArchiveFile(Path("j").c_str(), 0, 0, &file), 0);
        window->assign(kLargeWindowRoom, 0);
        uint32_t literalBase = 0;
        const int32_t r = ReadMoveJournal(file, plan, record, window->data(), &literalBase);
        CloseArchiveFile(file, false);
        window->resize(record->windowLength);
        return r;
    }

    std::string folder_;
};

JournalBytes TwoStepJournal() {
    JournalBytes j;
    j.literals = Pattern(40, 3);
    j.steps = {{MoveKind::kHeader, 0, 40, 0}, {MoveKind::kEntryData, 40, 900, 100}};
    j.records = {{1, 0, 0, 100, Pattern(900, 4)}};
    return j;
}

TEST_F(PackJournalTest, ReadsAJournalLaidOutAsDocumented) {
    JournalBytes j = TwoStepJournal();
    j.records.push_back({2, 1, 300, 400, Pattern(600, 5)});
    MovePlan plan{};
    MoveRecord record{};
    Bytes window;
    ASSERT_EQ(Read(j.Encode(), &plan, &record, &window), 0);
    EXPECT_EQ(plan.volume, 7u);
    EXPECT_EQ(plan.index, 9u);
    EXPECT_EQ(plan.startLength, 1000u);
    EXPECT_EQ(plan.grownLength, 2000u);
    EXPECT_EQ(plan.finalLength, 1500u);
    ASSERT_EQ(plan.stepCount, 2u);
    EXPECT_EQ(plan.steps.get()[1].kind, MoveKind::kEntryData);
    EXPECT_EQ(plan.steps.get()[1].target, 40u);
    EXPECT_EQ(plan.steps.get()[1].length, 900u);
    EXPECT_EQ(plan.steps.get()[1].source, 100u);
    // The newer record is in force, with its window.
    EXPECT_EQ(record.sequence, 2u);
    EXPECT_EQ(record.step, 1u);
    EXPECT_EQ(record.offset, 300u);
    EXPECT_EQ(record.windowStart, 400u);
    EXPECT_EQ(window, Pattern(600, 5));
}

// A record torn by a crash leaves the one before it in force, in either slot.
TEST_F(PackJournalTest, ATornRecordLeavesTheOneBeforeIt) {
    for (int torn : {0, 1}) {
        SCOPED_TRACE(torn);
        JournalBytes j = TwoStepJournal();
        // The newer record is the torn one: sequence 3 in the first slot, or 2 in the second.
        j.records = {{torn == 0 ? 3u : 1u, 0, 0, 100, Pattern(900, 4)},
                     {2, 1, 8, 100, Bytes(50, 1)}};
        Bytes bytes = j.Encode();
        const size_t slot = bytes.size() - (torn == 0 ? 24 + kRoom + 24 + 50 : 24 + 50);
        bytes[slot + 24 + 3] ^= 1;  // a byte of its window
        MovePlan plan{};
        MoveRecord record{};
        Bytes window;
        ASSERT_EQ(Read(bytes, &plan, &record, &window), 0);
        EXPECT_EQ(record.sequence, torn == 0 ? 2u : 1u);
        EXPECT_EQ(window, torn == 0 ? Bytes(50, 1) : Pattern(900, 4));
    }
}

// What no pack writes is no journal: -258, and nothing read past the file or allocated for a
// count the file cannot hold.
TEST_F(PackJournalTest, RefusesAJournalThatIsNotWholeOrReachesOutside) {
    struct Case {
        const char* what;
        void (*change)(JournalBytes*);
    };
    const Case cases[] = {
        {"a step count the file cannot hold", [](JournalBytes* j) { j->stepCountField = 4000000; }},
        {"more steps than the file holds", [](JournalBytes* j) { j->stepCountField = 3; }},
        {"a step past the grown length",
         [](JournalBytes* j) { j->steps[1].length = j->grown - 39; }},
        {"a literal step past the literal bytes", [](JournalBytes* j) { j->steps[0].source = 1; }},
        {"a kind no pack writes", [](JournalBytes* j) { j->steps[0].kind = MoveKind(9); }},
        {"a final length past the grown one", [](JournalBytes* j) { j->final = j->grown + 1; }},
        {"a grown length past 2 GiB", [](JournalBytes* j) { j->grown = 0x80000000u; }},
        {"a window room below 32 KiB", [](JournalBytes* j) { j->room = 16384; }},
        {"a window room that is no power of two", [](JournalBytes* j) { j->room = 3 * 32768; }},
        {"a window room above 256 KiB", [](JournalBytes* j) { j->room = 524288; }},
        {"no record", [](JournalBytes* j) { j->records.clear(); }},
        {"a record of sequence 0", [](JournalBytes* j) { j->records[0].sequence = 0; }},
        {"a record past the last step", [](JournalBytes* j) { j->records[0].step = 3; }},
        {"a record offset past its step", [](JournalBytes* j) { j->records[0].offset = 41; }},
        {"a window past the grown length",
         [](JournalBytes* j) { j->records[0].windowStart = j->grown - 10; }},
        {"a window longer than the room",
         [](JournalBytes* j) { j->records[0].window = Bytes(kRoom + 1, 2); }},
        {"two records of one sequence",
         [](JournalBytes* j) { j->records.push_back(j->records[0]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JournalBytes j = TwoStepJournal();
        c.change(&j);
        MovePlan plan{};
        MoveRecord record{};
        Bytes window;
        EXPECT_EQ(Read(j.Encode(), &plan, &record, &window), ARCLHA_BAD_ARCHIVE);
    }
    // A change of any byte of the head or the plan, and a journal cut short.
    const Bytes whole = TwoStepJournal().Encode();
    for (size_t at : {0, 9, 33, 60, 64 + 5, 64 + 26 + 7}) {
        SCOPED_TRACE(at);
        Bytes changed = whole;
        changed[at] ^= 0x10;
        MovePlan plan{};
        MoveRecord record{};
        Bytes window;
        EXPECT_EQ(Read(changed, &plan, &record, &window), ARCLHA_BAD_ARCHIVE);
    }
    for (size_t length : {size_t(0), size_t(63), size_t(64 + 26 + 40 + 23), whole.size() - 1}) {
        SCOPED_TRACE(length);
        MovePlan plan{};
        MoveRecord record{};
        Bytes window;
        EXPECT_EQ(Read(Bytes(whole.begin(), whole.begin() + long(length)), &plan, &record, &window),
                  ARCLHA_BAD_ARCHIVE);
    }
}

// A journal describes its archive only: the same file, at a length the pack can leave it at
// that record (start or grown length while steps remain; grown or final length after them).
TEST_F(PackJournalTest, BelongsToItsOwnFileAtTheLengthsThePackLeaves) {
    MovePlan plan{};
    plan.volume = 7;
    plan.index = 9;
    plan.startLength = 1000;
    plan.grownLength = 2000;
    plan.finalLength = 1500;
    plan.stepCount = 2;
    struct Case {
        uint64_t volume, index, size;
        uint32_t step;
        bool belongs;
    };
    const Case cases[] = {
        {7, 9, 1000, 0, true},  {7, 9, 2000, 1, true},  {7, 9, 1500, 1, false},
        {7, 9, 1500, 2, true},  {7, 9, 2000, 2, true},  {7, 9, 1000, 2, false},
        {7, 8, 1000, 0, false}, {6, 9, 1000, 0, false}, {7, 9, 1001, 0, false},
    };
    for (const Case& c : cases) {
        platform::FileIdentity identity{};
        identity.volume = c.volume;
        identity.index = c.index;
        identity.size = c.size;
        MoveRecord record{1, c.step, 0, 0, 0};
        EXPECT_EQ(JournalBelongs(plan, record, identity), c.belongs)
            << c.volume << " " << c.index << " " << c.size << " step " << c.step;
    }
}

// ---- Runs stopped part-way -------------------------------------------------------------

struct PlanCase {
    const char* what;
    Bytes archive;
    std::vector<Step> steps;
    Bytes literals;
    uint32_t grown;
    uint32_t final;
};

// What the plan makes of the archive: each step in turn, its source read whole before it is
// written (as the moves of a pack read every byte before they write over it).
Bytes Expected(const PlanCase& c) {
    Bytes file = c.archive;
    file.resize(c.grown);
    for (const Step& s : c.steps) {
        const bool literal = s.kind == MoveKind::kHeader || s.kind == MoveKind::kTrailer;
        const Bytes& from = literal ? c.literals : file;
        const Bytes bytes(from.begin() + s.source, from.begin() + s.source + s.length);
        std::copy(bytes.begin(), bytes.end(), file.begin() + s.target);
    }
    file.resize(c.final);
    return file;
}

std::vector<PlanCase> PlanCases() {
    std::vector<PlanCase> cases;
    // The data move down by a few bytes over themselves: every record's window holds bytes
    // that the writes after it overwrite before they are read.
    cases.push_back({"a long block moved down over itself",
                     Pattern(100000, 1),
                     {{MoveKind::kHeader, 0, 20, 0}, {MoveKind::kEntryData, 20, 99880, 120}},
                     Pattern(20, 2),
                     100000,
                     99900});
    // A header that grows takes the place of the data after it: both entries are staged
    // beyond everything, then put in place, and the trailer runs over the staged copies.
    {
        Bytes archive = Pattern(8000, 3);
        cases.push_back({"entries staged, the trailer over their copies",
                         archive,
                         {{MoveKind::kStage, 8000, 5000, 1000},
                          {MoveKind::kStage, 13000, 1000, 0},
                          {MoveKind::kHeader, 0, 1500, 0},
                          {MoveKind::kEntryData, 1500, 1000, 13000},
                          {MoveKind::kEntryData, 2500, 5000, 8000},
                          {MoveKind::kTrailer, 7500, 9000, 1500}},
                         Pattern(10500, 4),
                         16500,
                         16500});
    }
    // Many entries, each a little further down: a record falls due in the middle of a step,
    // while bytes its window starts with are still to be read, so that a run taken up from a
    // record makes its next window out of the one in force.
    {
        PlanCase many{"many entries, each moved down by a few bytes more",
                      Pattern(60340, 7),
                      {},
                      Pattern(30 * 6, 8),
                      60340,
                      60180};
        for (uint32_t i = 0; i < 6; ++i) {
            many.steps.push_back({MoveKind::kHeader, i * 10030, 30, i * 30});
            many.steps.push_back({MoveKind::kEntryData, i * 10030 + 30, 10000, 140 + i * 10040});
        }
        cases.push_back(many);
    }
    // An entry staged after a record whose window reaches the room where the copy goes: the
    // copy is read where the staging step wrote it, not from the window; then the trailer
    // runs over the copy, which a run from that record still reads.
    cases.push_back({"an entry staged after a record",
                     Pattern(41000, 9),
                     {{MoveKind::kHeader, 0, 60, 0},
                      {MoveKind::kEntryData, 60, 40000, 100},
                      {MoveKind::kStage, 42000, 900, 40100},
                      {MoveKind::kHeader, 40060, 1000, 60},
                      {MoveKind::kEntryData, 41060, 900, 42000},
                      {MoveKind::kTrailer, 41960, 1000, 1060}},
                     Pattern(2060, 10),
                     42960,
                     42960});
    // A block moved up over itself by a few bytes, which no pack plans but a run carries
    // out all the same: each write reaches bytes still to be read, which only the windows
    // hold, one record's window made out of the one before.
    cases.push_back({"a block moved up over itself",
                     Pattern(70000, 11),
                     {{MoveKind::kEntryData, 100, 69850, 50}},
                     {},
                     70000,
                     70000});
    // A copy staged first and read last, beyond the windows of the records made meanwhile,
    // and a trailer that runs over it: the trailer waits for a record that no longer reads
    // the copy.
    cases.push_back({"a trailer over a copy still to be read from a record",
                     Pattern(41100, 12),
                     {{MoveKind::kStage, 80000, 1000, 40100},
                      {MoveKind::kHeader, 0, 60, 0},
                      {MoveKind::kEntryData, 60, 40000, 100},
                      {MoveKind::kEntryData, 40060, 1000, 80000},
                      {MoveKind::kTrailer, 41060, 40000, 60}},
                     Pattern(40060, 13),
                     81060,
                     81060});
    // A first entry in place, then a gap longer than the data after it.
    cases.push_back({"an entry in place, then a long gap",
                     Pattern(100000, 5),
                     {{MoveKind::kEntryData, 0, 5000, 0},
                      {MoveKind::kHeader, 5000, 30, 0},
                      {MoveKind::kEntryData, 5030, 40000, 60000}},
                     Pattern(30, 6),
                     100000,
                     45030});
    return cases;
}

MovePlan MakePlan(const PlanCase& c, const std::string& archive) {
    MovePlan plan{};
    ArchiveFile* file = nullptr;
    EXPECT_EQ(OpenArchiveFile(archive.c_str(), 0, 0, &file), 0);
    platform::FileIdentity identity{};
    EXPECT_TRUE(platform::GetFileIdentity(file->osHandle, &identity));
    CloseArchiveFile(file, false);
    plan.volume = identity.volume;
    plan.index = identity.index;
    plan.startLength = uint32_t(c.archive.size());
    plan.grownLength = c.grown;
    plan.finalLength = c.final;
    // The small room: more records for the same moves.
    plan.windowRoom = kSmallWindowRoom;
    uint32_t offset = 0;
    EXPECT_EQ(AddLiteralBytes(&plan, c.literals.data(), uint32_t(c.literals.size()), &offset), 0);
    for (const Step& s : c.steps)
        EXPECT_EQ(AddMoveStep(&plan, s.kind, s.target, s.length, s.source), 0);
    return plan;
}

// Runs the plan with the fault armed; 0 when the run went through. *changed: the run says
// that it changed the archive or left its journal.
int32_t RunWithFault(const MovePlan& plan, const std::string& archive, const std::string& journal,
                     hooks::FaultKind kind, uint32_t n, bool* changed) {
    ArchiveFile* file = nullptr;
    EXPECT_EQ(OpenArchiveFile(archive.c_str(), kArchiveAccessWrite, 32768, &file), 0);
    hooks::InjectFault(kind, n, 29);
    const int32_t r = RunJournaledMove(file, journal.c_str(), plan, nullptr, 0, changed);
    hooks::ClearFaults();
    CloseArchiveFile(file, false);
    return r;
}

// A run stopped at any write or write-back (as a crash stops it: a failed call writes
// nothing, and the run writes nothing after it) is finished from its journal by
// FinishInterruptedPack, also when that stops at any write in turn and is taken up again:
// the file is the plan's result, and no journal remains. A run stopped before the journal
// took its name, or before its first write into the archive, leaves the archive as it was
// and no journal.
TEST_F(PackJournalTest, ARunStoppedAnywhereIsFinishedFromTheJournal) {
    const std::string archive = Path("a.lzh");
    WriteAll(archive, {});
    char journalRoom[kPathRoom];
    ASSERT_TRUE(JournalPathFor(archive.c_str(), journalRoom, sizeof journalRoom));
    const std::string journal = journalRoom;
    for (const PlanCase& c : PlanCases()) {
        SCOPED_TRACE(c.what);
        const Bytes expected = Expected(c);
        for (hooks::FaultKind kind : {hooks::FaultKind::kWrite, hooks::FaultKind::kFlush}) {
            for (uint32_t n = 1;; ++n) {
                SCOPED_TRACE(testing::Message()
                             << (kind == hooks::FaultKind::kWrite ? "write " : "flush ") << n);
                ASSERT_LT(n, 500u);
                WriteAll(archive, c.archive);
                const MovePlan plan = MakePlan(c, archive);
                bool changed = true;
                const int32_t r = RunWithFault(plan, archive, journal, kind, n, &changed);
                if (r == ARCLHA_OK) {
                    EXPECT_EQ(testsupport::ReadAll(archive), expected);
                    EXPECT_FALSE(fs::exists(journal));
                    break;
                }
                if (r == kNoJournal || !changed) {
                    EXPECT_EQ(testsupport::ReadAll(archive), c.archive);
                    EXPECT_FALSE(fs::exists(journal));
                    continue;
                }
                ASSERT_TRUE(fs::exists(journal));
                // The finishing run, stopped at each of its writes in turn (after a first
                // run stopped at a write), and taken up once more.
                const Bytes stopped = testsupport::ReadAll(archive);
                const Bytes stoppedJournal = testsupport::ReadAll(journal);
                for (uint32_t m = 1; kind == hooks::FaultKind::kWrite; ++m) {
                    ASSERT_LT(m, 500u);
                    hooks::InjectFault(hooks::FaultKind::kWrite, m, 29);
                    const int32_t first = FinishInterruptedPack(archive.c_str());
                    hooks::ClearFaults();
                    if (first == ARCLHA_OK) break;
                    ASSERT_TRUE(fs::exists(journal)) << "m = " << m;
                    ASSERT_EQ(FinishInterruptedPack(archive.c_str()), 0) << "m = " << m;
                    EXPECT_EQ(testsupport::ReadAll(archive), expected) << "m = " << m;
                    EXPECT_FALSE(fs::exists(journal));
                    if (HasFailure()) return;
                    WriteAll(archive, stopped);
                    WriteAll(journal, stoppedJournal);
                }
                if (kind != hooks::FaultKind::kWrite) {
                    ASSERT_EQ(FinishInterruptedPack(archive.c_str()), 0);
                }
                EXPECT_EQ(testsupport::ReadAll(archive), expected);
                EXPECT_FALSE(fs::exists(journal));
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace arclha
