// Shared pieces of the POSIX backend: path resolution through the drive table, errno to
// Windows error numbers, the fault-injection checks and the capacity rule of mounted
// drives. Not part of the platform interface.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/faults.h"

namespace arclha::platform::posix {

// Windows error numbers the backend reports.
constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrPathNotFound = 3;
constexpr uint32_t kErrTooManyOpenFiles = 4;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrInvalidHandle = 6;
constexpr uint32_t kErrNotEnoughMemory = 8;
constexpr uint32_t kErrNotSameDevice = 17;
constexpr uint32_t kErrWriteProtect = 19;
constexpr uint32_t kErrLockViolation = 33;
constexpr uint32_t kErrBadLength = 24;
constexpr uint32_t kErrWriteFault = 29;
constexpr uint32_t kErrReadFault = 30;
constexpr uint32_t kErrGenFailure = 31;
constexpr uint32_t kErrFileExists = 80;
constexpr uint32_t kErrInvalidParameter = 87;
constexpr uint32_t kErrDiskFull = 112;
constexpr uint32_t kErrInvalidName = 123;
constexpr uint32_t kErrNegativeSeek = 131;
constexpr uint32_t kErrDirNotEmpty = 145;
constexpr uint32_t kErrFilenameExcedRange = 206;
constexpr uint32_t kErrFileInvalid = 1006;

enum class IoKind { kOther, kRead, kWrite };

// The Windows number for an errno value; ENOENT gives 2 here (see SetPathError).
uint32_t FromErrno(int err, IoKind kind = IoKind::kOther);
// Sets LastError from errno after a failed call on `resolved`: ENOENT becomes 3 when the
// folder that should hold the file is missing, as Windows tells the two apart.
void SetPathError(int err, const char* resolved);
void SetErrnoError(int err, IoKind kind = IoKind::kOther);

struct HostPath {
    char text[PATH_MAX];
};
// Turns a Windows-style path into a host path: "X:\a" through the drive table, "X:a" as
// the drive root + "a", "\a" on the current drive, backslashes into "/", anything else as
// it is (relative to the working directory). With `limitLength`, paths of more than 259
// characters fail with 206. False with LastError set.
bool ResolvePath(const char* path, bool limitLength, HostPath* out);

// Drive table. Letters are 'A'..'Z' (either case accepted); false when not mounted.
bool DriveFolder(char letter, char* out, size_t room);
char CurrentDriveLetter();
// The drive letter a root string such as "A:\", "a:/" or "A:" names; 0 when it names none.
// A null root means the current drive.
char RootLetter(const char* root);

// Capacity rule: true when growing the open file to `newEnd` bytes keeps its mounted
// drive within capacity (always true outside limited drives); false with LastError 112.
bool GrowthFits(int fd, uint64_t newEnd);

using faults::FaultFires;

}  // namespace arclha::platform::posix
