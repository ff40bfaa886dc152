/*
 * Drive queries handed straight to the Windows API and the C runtime; a failure's code stays in
 * the thread's last error.
 */
#include <direct.h>

#include "platform/win32/win32.h"

namespace arclha::platform {

uint32_t GetDriveType(const char* root) {
    return ::GetDriveTypeA(root);
}

bool GetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                      uint32_t* freeClusters, uint32_t* totalClusters) {
    // DWORD is unsigned long, a distinct type from uint32_t, so the call needs locals; on failure
    // the caller's values stay untouched.
    DWORD spc = 0, bps = 0, freeC = 0, totalC = 0;
    if (!::GetDiskFreeSpaceA(root, &spc, &bps, &freeC, &totalC)) return false;
    *sectorsPerCluster = spc;
    *bytesPerSector = bps;
    *freeClusters = freeC;
    *totalClusters = totalC;
    return true;
}

bool GetVolumeLabel(const char* root, char* label, uint32_t room) {
    return ::GetVolumeInformationA(root, label, room, nullptr, nullptr, nullptr, nullptr, 0) !=
           FALSE;
}

bool SetVolumeLabel(const char* root, const char* label) {
    return ::SetVolumeLabelA(root, label) != FALSE;
}

// Counts from 1: A is 1, C is 3.
int CurrentDrive() {
    return _getdrive();
}

}  // namespace arclha::platform
