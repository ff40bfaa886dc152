// The fault-injection checks that both backends make before each call of a kind.
#pragma once

#include <cstdint>

#include "platform/test_hooks.h"

namespace arclha::platform::faults {

// Counts the call and, when it is the armed one, returns true with the code to report (a
// kill ends the process here instead).
bool FaultFires(testing::FaultKind kind, uint32_t* code);

}  // namespace arclha::platform::faults
