// Test controls of the platform layer: fault injection (both backends), and the POSIX
// backend's drive table and code page.
// Present only in builds with ARCLHA_TEST_HOOKS; the library itself never calls these.
#pragma once

#include <cstdint>

namespace arclha::platform::testing {

// Flush is the write-back to the disk (FlushFileBuffers, fsync); rename is the replacement
// of a file by another (the replacing rename of a pack, of an extraction).
enum class FaultKind { kWrite, kSeek, kSetEnd, kAlloc, kFlush, kRename };

// The code that makes an armed fault end the process (as a kill would) instead of failing
// the call; the process exits with kKilledExitCode.
constexpr uint32_t kKillProcess = 0xDEADDEAD;
constexpr int kKilledExitCode = 77;
// The code that makes an armed fault hold the call (on whatever thread makes it) until
// ReleaseHeldCall, and then let it go on unharmed: a writer caught in the middle of its
// work, for tests of what others see meanwhile.
constexpr uint32_t kHoldCall = 0xC0FFEE00;

// Makes the nth call of the kind from now on (1 = the next one) fail; a failed call reports
// `code` through LastError, a failed allocation returns null. One armed fault per kind; it
// fires once.
void InjectFault(FaultKind kind, uint32_t nth, uint32_t code);
// True while a call is held by kHoldCall.
bool CallHeld();
void ReleaseHeldCall();
// Disarms every fault and resets the call counters.
void ClearFaults();
// Calls of the kind since the last ClearFaults (a failed call counts too).
uint32_t FaultCallCount(FaultKind kind);

// The rest is the POSIX backend's only.

// Mounts a host folder as a drive letter ("A".."Z") of a kind (kDriveFixed or
// kDriveRemovable), with a capacity in bytes (0: unlimited) and a volume label. Writes and
// length changes that would make the folder's files pass the capacity fail with 112.
bool MountDrive(char letter, const char* folder, uint32_t driveType, uint64_t capacity,
                const char* label);
void UnmountDrive(char letter);
// Back to the default table: C: is "/" and the current drive.
void ResetDrives();
void SetCurrentDrive(char letter);

// 1252 (single-byte, the default) or 932 (lead bytes 0x81-0x9F and 0xE0-0xFC).
void SetCodePage(uint32_t codePage);

}  // namespace arclha::platform::testing
