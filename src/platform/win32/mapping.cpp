/*
 * Maps a whole file read-only and later undoes it. The section handle is kept in the mapping
 * beside the view so that both can be released, and null data marks a mapping that holds nothing.
 */
#include "platform/win32/win32.h"

namespace arclha::platform {

bool MapFile(OsFile file, Mapping* mapping) {
    *mapping = Mapping{nullptr, 0, 0};
    HANDLE section = ::CreateFileMappingA(win32::ToHandle(file), nullptr,
                                          PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr);
    // An empty file fails here too.
    if (section == nullptr) return false;
    const void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        // Saved because CloseHandle may change the LastError the caller reads.
        const DWORD error = ::GetLastError();
        ::CloseHandle(section);
        ::SetLastError(error);
        return false;
    }
    mapping->data = static_cast<const uint8_t*>(view);
    mapping->size = ::GetFileSize(win32::ToHandle(file), nullptr);
    mapping->impl = reinterpret_cast<intptr_t>(section);
    return true;
}

void UnmapFile(Mapping* mapping) {
    if (mapping == nullptr || mapping->data == nullptr) return;
    ::UnmapViewOfFile(mapping->data);
    ::CloseHandle(reinterpret_cast<HANDLE>(mapping->impl));
    *mapping = Mapping{nullptr, 0, 0};
}

}  // namespace arclha::platform
