// Unpredictable bytes from the kernel's generator.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

// Large requests may be filled in pieces, so the loop goes on from where the last one ended. On
// failure the buffer may be partly filled.
bool RandomBytes(void* out, size_t count) {
    uint8_t* p = static_cast<uint8_t*>(out);
    while (count > 0) {
        ssize_t n = getrandom(p, count, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno.
            posix::SetErrnoError(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace arclha::platform
