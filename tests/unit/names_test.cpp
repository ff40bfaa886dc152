// Name and path routines, in a single-byte code page and in code page 932, where the
// second byte of a two-byte character may be 0x5C ("\").
#include "text/names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "code_page_suites.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace arclha {
namespace {

// Reduces a comparison result to -1, 0 or 1, so the tests fix its direction and leave its size
// open: -32 gives 0 - 1 = -1.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

// Tests that hold only in a single-byte code page (natively the default one; under Wine
// the run in code page 1252, whose filter leaves out the Cp932 suites).
class SingleByteNames : public testsupport::SingleByteSuite<> {};

// Tests in code page 932: natively switched on for each test, under Wine the process's
// own code page (the run in code page 1252 filters these out).
class Cp932Names : public testsupport::Cp932Suite<> {};

// ---- CompareNames -----------------------------------------------------------------------

struct CompareCase {
    const char* a;
    const char* b;
    // -1 compares up to the terminating zero. Otherwise this is an upper limit: "ab" against "abc"
    // with 5 still ends at the shorter string's zero and gives -1.
    int32_t count;
    bool ignoreCase;
    int sign;
};

// With case respected, "D" (0x44) sorts before "d" (0x64), hence -1 for the second row. "/" and
// "\" are not treated as equal: 0x2F is below 0x5C, so the path with "/" comes first.
TEST(Names, CompareNames) {
    const CompareCase cases[] = {
        {"DOCS\\readme.TXT", "docs\\README.txt", -1, true, 0},
        {"DOCS\\readme.TXT", "docs\\README.txt", -1, false, -1},
        {"docs/readme.txt", "docs\\readme.txt", -1, true, -1},
        {"abc", "abd", -1, true, -1},
        {"abd", "ABC", -1, true, 1},
        {"abc", "abcd", -1, true, -1},
        {"", "", -1, true, 0},
        {"", "a", -1, false, -1},
        {"abcX", "ABCy", 3, true, 0},
        {"abcX", "abcy", 3, false, 0},
        {"abcX", "abcy", 4, false, -1},
        {"ab", "abc", 5, false, -1},
        {"x", "y", 0, false, 0},
        // Case folding is A-Z only and results follow the lower-case byte values: "_"
        // (0x5F) lies between "Z" and "a".
        {"_", "A", -1, true, -1},
        {"_", "A", -1, false, 1},
        {"\xC9", "\xE9", -1, true, -1},  // no folding outside ASCII
        {"\xE9", "a", -1, false, 1},     // bytes compare unsigned
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " | " << c.b << " count " << c.count
                                        << " ignoreCase " << c.ignoreCase);
        EXPECT_EQ(Sign(CompareNames(c.a, c.b, c.count, c.ignoreCase)), c.sign);
    }
}

// ---- CharFromEnd, FindAnyOf, AppendBackslash ---------------------------------------------

TEST(Names, CharFromEndStepsBackByCharacters) {
    // The count runs from the end: 1 is the last character, 3 the first of "abc". Zero and
    // negative counts both give the terminator, so the result can always be dereferenced.
    const char* s = "abc";
    EXPECT_EQ(CharFromEnd(s, 1), s + 2);
    EXPECT_EQ(CharFromEnd(s, 3), s);
    EXPECT_EQ(CharFromEnd(s, 9), s);      // stays at the start
    EXPECT_EQ(CharFromEnd(s, 0), s + 3);  // the terminating zero
    EXPECT_EQ(CharFromEnd(s, -4), s + 3);
    // Here the start and the terminator are the same address, so a step back has nowhere to go.
    const char* empty = "";
    EXPECT_EQ(CharFromEnd(empty, 1), empty);
}

TEST(Names, FindAnyOf) {
    // The space stands at offset 2 and ";" at offset 7. The set names ";" first, yet offset 2 is
    // expected: the earliest position in the string decides, not the order of the set.
    const char* s = "my file;x";
    EXPECT_EQ(FindAnyOf(s, ";, "), s + 2);
    EXPECT_EQ(FindAnyOf(s, "[]"), nullptr);
    EXPECT_EQ(FindAnyOf(s, ""), nullptr);
}

// An empty path stays empty, since a lone backslash would turn "the current folder" into the root.
// A closing "/" does not count as a separator, so "a/" still gets its backslash.
TEST(Names, AppendBackslash) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\out", "C:\\out\\"},
        {"C:\\out\\", "C:\\out\\"},
        {"", ""},
        {"x", "x\\"},
        {"C:", "C:\\"},
        {"a/", "a/\\"},
    };
    for (const auto& c : cases) {
        // The routine works in place and is told no size, so the caller must leave room for one
        // more byte besides the terminator.
        char buffer[32];
        std::strcpy(buffer, c.in);
        AppendBackslash(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

// ---- SplitPath and FindPathRoot ----------------------------------------------------------

struct SplitCase {
    std::string path;
    // When true the name is cut to 12 bytes, the length of an 8.3 name with its dot:
    // "averyverylongname.txt" becomes "averyverylon".
    bool shortName;
    std::string directory;
    std::string name;
};

void ExpectSplit(const SplitCase& c) {
    SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\" shortName " << c.shortName);
    // Both buffers are eight bytes longer than the room SplitPath may use and are filled with "Z",
    // so a terminator or character written too far changes a byte checked below.
    char directory[kDirectoryRoom + 8];
    char name[260 + 8];
    std::memset(directory, 'Z', sizeof directory);
    std::memset(name, 'Z', sizeof name);
    SplitPath(c.path.c_str(), directory, name, c.shortName);
    EXPECT_EQ(std::string(directory), c.directory);
    EXPECT_EQ(std::string(name), c.name);
    EXPECT_EQ(directory[kDirectoryRoom], 'Z');  // nothing past the caller's room
    EXPECT_EQ(name[260], 'Z');
}

// The directory keeps its closing separator, so directory plus name gives the path back unless
// something was cut. A last component of "." or ".." names a folder and goes to the directory,
// while ".hidden" and "b." are names. The 300-byte parts are cut to 255 and 259 bytes, and a
// directory cut this way loses its backslash too.
TEST(Names, SplitPath) {
    const std::string d300(300, 'd');
    const std::string n300(300, 'n');
    const SplitCase cases[] = {
        {"C:\\work\\Report.txt", false, "C:\\work\\", "Report.txt"},
        {"C:Report.txt", false, "C:", "Report.txt"},
        {"docs\\", false, "docs\\", ""},
        {"a\\..", false, "a\\..", ""},
        {"a\\.", false, "a\\.", ""},
        {"..", false, "..", ""},
        {"a\\.hidden", false, "a\\", ".hidden"},
        {"a\\b.", false, "a\\", "b."},
        {"Report.txt", false, "", "Report.txt"},
        {"\\\\server", false, "\\\\server", ""},
        {"\\\\server\\share", false, "\\\\server\\", "share"},
        {"\\\\server\\share\\f.txt", false, "\\\\server\\share\\", "f.txt"},
        {"\\root.txt", false, "\\", "root.txt"},
        {"a/b", false, "", "a/b"},  // "/" is an ordinary character
        {"", false, "", ""},
        {"x\\averyverylongname.txt", true, "x\\", "averyverylon"},
        {"x\\averyverylongname.txt", false, "x\\", "averyverylongname.txt"},
        {d300 + "\\f", false, d300.substr(0, 255), "f"},
        {"a\\" + n300, false, "a\\", n300.substr(0, 259)},
    };
    for (const SplitCase& c : cases) ExpectSplit(c);
}

// A null output is skipped. The last call has nothing to compare: it shows that both may be null
// at once.
TEST(Names, SplitPathTakesEitherOutputAlone) {
    char part[260];
    SplitPath("C:\\work\\Report.txt", part, nullptr, false);
    EXPECT_STREQ(part, "C:\\work\\");
    SplitPath("C:\\work\\Report.txt", nullptr, part, false);
    EXPECT_STREQ(part, "Report.txt");
    SplitPath("C:\\work\\Report.txt", nullptr, nullptr, false);
}

struct RootCase {
    const char* path;
    // Byte offset of the root's backslash within the path.
    int offset;  // -1: none
};

void ExpectRoots(const RootCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char* root = FindPathRoot(cases[i].path);
        // "No root" becomes -1 because offset 0 is a real answer, as for "\x".
        EXPECT_EQ(root == nullptr ? -1 : int(root - cases[i].path), cases[i].offset)
            << cases[i].path;
    }
}

// In a UNC path the root is the backslash after the share: in "\\server\share\" the share ends at
// offset 13, so the answer is 14. Otherwise it is a leading backslash or the one right after the
// first colon. What precedes that colon may be longer than one letter, but in "a:b:\c" the first
// colon is followed by "b", so there is none.
TEST(Names, FindPathRoot) {
    const RootCase cases[] = {
        {"\\\\server\\share", -1},
        {"\\\\server\\share\\", 14},
        {"\\\\server\\share\\a\\b", 14},
        {"\\\\server", -1},
        {"\\x", 0},
        {"\\", 0},
        {"C:\\x", 2},
        {"C:x", -1},
        {"x", -1},
        {"", -1},
        {"ab:\\c", 3},
        {"a:b:\\c", -1},
    };
    ExpectRoots(cases, std::size(cases));
}

// ---- IsLongName, IsNameChar ---------------------------------------------------------------

TEST(Names, IsLongName) {
    // Each component is judged on its own against 8.3: "DIR.EXT\FILE" passes though the dot is in
    // the folder, and "LONGDIRNAME\F" fails on its folder alone. A second dot, a space or one of +
    // , ; = [ ] also makes a name long.
    const struct {
        const char* path;
        int result;
    } cases[] = {
        {"README.TXT", 0},
        {"C:\\DOS\\COMMAND.COM", 0},
        {"readme.text", 1},  // a four-letter extension
        {"longfilename.txt", 1},
        {"ABCDEFGH.TXT", 0},
        {"ABCDEFGHI", 1},
        {"my file.txt", 1},
        {"a+b", 1},
        {"a,b", 1},
        {"a;b", 1},
        {"a=b", 1},
        {"a[b", 1},
        {"a]b", 1},
        {"A.B.C", 1},
        {"DIR.EXT\\FILE", 0},
        {"LONGDIRNAME\\F", 1},
        {"DIR\\", 0},
        {"\\", 0},
        {"", 0},
        {"C:", 0},
        {".", 0},
        {"A:LONGFILENAME", 1},
    };
    for (const auto& c : cases) {
        // IsLongName takes a writable buffer, so it gets a copy instead of the literal.
        std::string copy = c.path;
        EXPECT_EQ(IsLongName(copy.data()), c.result) << c.path;
        EXPECT_EQ(copy, c.path);  // restored
    }
}

TEST(Names, IsNameChar) {
    // The accepted ranges are tested at their ends. The list's type is spelled out because char
    // and int elements together would not deduce one. The loop variable is an int so that a
    // failure prints a number, not a character.
    for (int c : std::initializer_list<int>{'0', '9', 'A', 'Z', 'a', 'z', 0xC0, 0xD6, 0xD8, 0xE9,
                                            0xF6, 0xF8, 0xFF})
        EXPECT_EQ(IsNameChar(uint8_t(c)), 1) << c;
    // Mostly the direct neighbours of those ranges: "/" and ":" enclose the digits, "@" and "["
    // the capitals. 0xD7 and 0xF7 are the two gaps between 0xC0 and 0xFF.
    for (int c : std::initializer_list<int>{0, '/', ':', '@', '[', '_', '`', '{', '-', ' ', 0x7F,
                                            0x80, 0xBF, 0xD7, 0xF7})
        EXPECT_EQ(IsNameChar(uint8_t(c)), 0) << c;
}

// ---- Code pages ---------------------------------------------------------------------------

// 0x95 0x5C is a two-byte character in code page 932 whose second byte is "\"; 0x82 0x4F
// is a full-width digit zero and 0x82 0x6F a full-width letter.
TEST_F(SingleByteNames, HighBytesAreSingleCharacters) {
    // Byte by byte, 0x4F is "O" and 0x6F is "o", so folding makes the two strings equal.
    EXPECT_EQ(Sign(CompareNames("\x82\x4F", "\x82\x6F", -1, true)), 0);
    ExpectSplit({"a\\\x95\\", false, "a\\\x95\\", ""});
    const char* s = "a\x95\\";
    EXPECT_EQ(CharFromEnd(s, 1), s + 2);
}

TEST_F(Cp932Names, CompareNamesFoldsOnlySingleByteCharacters) {
    // The same bytes as in the single-byte test with the opposite result: as trail bytes 0x4F and
    // 0x6F belong to different characters and must not be folded.
    EXPECT_NE(CompareNames("\x82\x4F.txt", "\x82\x6F.txt", -1, true), 0);
    // Folding resumes after the two-byte character. The literals are split because "A", "B" and
    // "C" are hex digits and would otherwise be read as part of the \x60 escape.
    EXPECT_EQ(CompareNames("\x82\x60"
                           "ABC",
                           "\x82\x60"
                           "abc",
                           -1, true),
              0);
    EXPECT_EQ(CompareNames("\x95\x5C"
                           "A\\b",
                           "\x95\x5C"
                           "a\\B",
                           -1, true),
              0);
    EXPECT_NE(CompareNames("\x95\x5C"
                           "A",
                           "\x95\x5C"
                           "a",
                           -1, false),
              0);
}

TEST_F(Cp932Names, TrailByteIsNotASeparator) {
    // In the last row 254 bytes are taken and 255 fit, so the two-byte character is dropped whole
    // instead of leaving its lead byte. With shortName, 11 + 2 bytes exceed 12 and lose the
    // character, while 10 + 2 fit exactly.
    const SplitCase splits[] = {
        {"a\\\x95\x5C", false, "a\\", "\x95\x5C"},
        {"\x95\x5C", false, "", "\x95\x5C"},
        {"\x95\x5C\\name", false, "\x95\x5C\\", "name"},
        {"C:\\\x95\x5C\\\x95\x5C.txt", false, "C:\\\x95\x5C\\", "\x95\x5C.txt"},
        {"\\\\srv\x95\x5C", false, "\\\\srv\x95\x5C", ""},
        {"\\\\srv\x95\x5C\\share", false, "\\\\srv\x95\x5C\\", "share"},
        // Cuts fall between characters, never inside one.
        {"x\\abcdefghijk\x95\x5C", true, "x\\", "abcdefghijk"},
        {"x\\abcdefghij\x95\x5C", true, "x\\", "abcdefghij\x95\x5C"},
        {std::string(254, 'd') + "\x95\x5C\\f", false, std::string(254, 'd'), "f"},
    };
    for (const SplitCase& c : splits) ExpectSplit(c);

    // In the second row the server name covers offsets 2 to 6, its trail byte 0x5C included. The
    // separator is at 7, the share at 8 to 12, the root at 13.
    const RootCase roots[] = {
        {"\\\\srv\x95\x5C\\share", -1},
        {"\\\\srv\x95\x5C\\share\\x", 13},
        {"\\\\s\\sh\x95\x5C\\x", 8},
    };
    ExpectRoots(roots, std::size(roots));

    // The last byte is already 0x5C, but as a trail byte, so a backslash must still be added. A
    // check of the last byte alone would add none.
    char buffer[16] = "dir\\\x95\x5C";
    AppendBackslash(buffer);
    EXPECT_STREQ(buffer, "dir\\\x95\x5C\\");

    const char* s = "a\x95\x5C";
    // One step back crosses both bytes of the last character and lands on its lead byte, not on
    // the 0x5C.
    EXPECT_EQ(CharFromEnd(s, 1), s + 1);
    EXPECT_EQ(CharFromEnd(s, 2), s);

    // One component of nine bytes, not two short ones.
    char longName[] =
        "\x95\x5C"
        "ABCDEFG";
    // Length counts in bytes: 2 + 7 = 9 is over eight, though there are only eight characters.
    // Splitting at the trail byte would give parts of 1 and 7 bytes and the answer 0.
    EXPECT_EQ(IsLongName(longName), 1);
    char shortName[] =
        "\x95\x5C"
        "ABCDEF";
    // 2 + 6 = 8 bytes, the longest base name that still fits.
    EXPECT_EQ(IsLongName(shortName), 0);
}

}  // namespace
}  // namespace arclha
