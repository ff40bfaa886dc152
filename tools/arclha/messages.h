// Plain-text messages for the library's result codes.
#pragma once

#include <cstdint>

namespace tool {

// The message of a result code ("not an LHA archive"); never null.
const char* ResultMessage(int32_t code);
// Prints "arclha: SUBJECT: MESSAGE (CODE)" to stderr.
void ReportFailure(const char* subject, int32_t code);

}  // namespace tool
