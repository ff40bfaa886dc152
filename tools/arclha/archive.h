// An archive opened through the library for the length of a command, and the information
// of its entries as the library reports it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arclha.h"
#include "names.h"

namespace tool {

struct EntryInfo {
    std::string directory;  // as stored, separator at its end
    std::string name;
    uint32_t originalSize = 0;
    uint32_t packedSize = 0;
    uint32_t method = 0;
    uint32_t methodDigit = 0;
    uint32_t crc = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint16_t attributes = 0;
    uint32_t dataOffset = 0;  // where the packed data begin in the file
    uint8_t encrypted = 0;
    uint8_t headerLevel = 0;
    std::string methodId;   // as stored: "-lh5-", "-lz5-", "-pm2-"
    uint8_t osId = 0;       // the header's OS byte; 0: none
    uint32_t unixTime = 0;  // the time the header stores to the second; 0: none

    std::string Path() const { return directory + name; }
    // A folder entry: the directory bit, or "-lhd-" (some systems leave the bit unset).
    bool IsFolder() const { return (attributes & 0x10) != 0 || methodDigit == 'd' - '0'; }
};

// Closes a handle on the way out of a command that has not closed it itself.
struct HandleCloser {
    ARCLHA_HANDLE handle;
    ~HandleCloser() {
        if (handle != nullptr) ZipClose(handle);
    }
};

// Packs the archive and closes the handle, whatever the pack gave; with a block, a progress
// bar shows the pack where wanted. Failures are reported naming archivePath. kExitOk or
// kExitFailed.
int PackAndClose(ARCLHA_HANDLE handle, ArclhaProgressBlock* block, const char* archivePath);

// Reports a failed open of path: a folder is named as one, anything else by its code.
void ReportOpenFailure(const char* path, int32_t code);

// True, reported, when the archive ends inside its last entry or inside a header after it
// (which the library leaves unlisted): "cut short after N entries". last: the last of the
// count entries (unread when there are none).
bool ReportIfCutShort(const char* path, uint16_t count, const EntryInfo& last);
// The same for the archive open on handle, which a command that changes it refuses: the
// pack would drop the cut bytes.
bool ReportIfCutShort(ARCLHA_HANDLE handle, const char* path);

class OpenedArchive {
public:
    OpenedArchive() = default;
    ~OpenedArchive();
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    // 0 or the library's code. The library reports into `progress` when it is given.
    int32_t Open(const char* path, uint32_t mode, ArclhaProgressBlock* progress = nullptr);
    // The result of ZipClose (0 when nothing is open).
    int32_t Close();
    ARCLHA_HANDLE handle() const { return handle_; }

    // The number of entries into *count; 0 or the library's code.
    int32_t EntryCount(uint16_t* count) const;
    // Opens path for reading and selects the entries that names ask for (bareNames as
    // SelectEntries takes it), reporting a failure in the host's words. kExitOk or
    // kExitFailed.
    int OpenSelected(const char* path, const std::vector<std::string>& names, bool bareNames,
                     ArclhaProgressBlock* progress, uint16_t* count, Selection* selection);
    // 0 or the library's code.
    int32_t ReadEntry(uint16_t index, EntryInfo* info);

private:
    ARCLHA_HANDLE handle_ = nullptr;
    std::vector<uint8_t> record_;  // room for the largest entry information record
};

}  // namespace tool
