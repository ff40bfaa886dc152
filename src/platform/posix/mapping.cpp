// Read-only mapping of a whole file.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

// Every failure leaves the mapping empty, so UnmapFile may follow either result. The view does not
// depend on the descriptor staying open.
bool MapFile(OsFile file, Mapping* mapping) {
    *mapping = Mapping{nullptr, 0, 0};
    // A handle outside int's range becomes -1, which fstat refuses with EBADF.
    int fd = file >= 0 && file <= INT32_MAX ? static_cast<int>(file) : -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        posix::SetErrnoError(errno);
        return false;
    }
    if (st.st_size == 0) {  // an empty file cannot be mapped
        SetLastError(posix::kErrFileInvalid);
        return false;
    }
    // Mapping::size gets 32 bits: 4294967295 bytes still pass, 4294967296 would be cut to 0.
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        SetLastError(posix::kErrNotEnoughMemory);
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        posix::SetErrnoError(errno);
        return false;
    }
    mapping->data = static_cast<const uint8_t*>(view);
    mapping->size = static_cast<uint32_t>(size);
    // munmap needs the mapped length again, so it travels in impl.
    mapping->impl = static_cast<intptr_t>(size);
    return true;
}

// Emptying the mapping makes a second call do nothing.
void UnmapFile(Mapping* mapping) {
    if (mapping->data != nullptr) {
        munmap(const_cast<uint8_t*>(mapping->data), static_cast<size_t>(mapping->impl));
    }
    *mapping = Mapping{nullptr, 0, 0};
}

}  // namespace arclha::platform
