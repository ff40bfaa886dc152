// What the host tells its user: plain-text messages for the library's result codes, failures
// on stderr that name the file and the reason, and per-file chatter on stdout that -q
// silences.
#pragma once

#include <cstdint>
#include <string>

namespace tool {

// The message of a result code ("not an LHA archive"); never null.
const char* ResultMessage(int32_t code);
// The name in quotes, escaped like every name we print: "'sub\x.txt'".
std::string Quoted(const std::string& name);
// Prints "arclha: WHAT: MESSAGE (CODE)" to stderr; WHAT names the file and what was being
// done to it ("cannot open 'x.lzh'").
void ReportFailure(const std::string& what, int32_t code);
// Prints "arclha: WHAT: REASON" to stderr.
void ReportProblem(const std::string& what, const std::string& reason);

// -q: no progress bars and no per-file chatter; failures are still reported.
void SetQuiet(bool quiet);
bool Quiet();
// Prints the line and a newline to stdout unless quiet.
void Say(const std::string& line);

}  // namespace tool
