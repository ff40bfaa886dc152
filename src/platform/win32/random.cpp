#include "platform/win32/win32.h"

// RtlGenRandom: exported by advapi32 under this name (Wine has it too).
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace arclha::platform {

bool RandomBytes(void* out, size_t count) {
    auto* bytes = static_cast<uint8_t*>(out);
    while (count > 0) {
        const ULONG step = count > 0x10000 ? 0x10000 : ULONG(count);
        if (!SystemFunction036(bytes, step)) return false;
        bytes += step;
        count -= step;
    }
    return true;
}

}  // namespace arclha::platform
