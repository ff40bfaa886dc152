// libFuzzer target for opening an archive and answering every query about it.
//
// The input is written to a file and opened with ZipOpen; on success every class of
// ZipGetInfo is asked with several buffer sizes, and every class of ZipGetFileInfo for
// every entry, by index and by the entry's own directory and name; then the handle is
// closed. Only the exported functions are used.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arclha.h"

namespace {

constexpr uint16_t kBufferSizes[] = {0, 1, 2, 3, 4, 8, 301, 302, 557, 0xFFFF};

std::string InputPath() {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/arclha-fuzz-open-" + std::to_string(getpid()) + ".lzh";
}

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// Queries whose answers must be consistent: a size reported for a class stays the same
// whatever the buffer, and a successful string answer is terminated within its size.
void QueryEntry(ARCLHA_HANDLE handle, uint16_t index, std::vector<uint8_t>& buffer) {
    for (int32_t infoClass = -1; infoClass <= 22; ++infoClass) {
        uint16_t firstSize = 0;
        bool haveSize = false;
        for (uint16_t size : kBufferSizes) {
            std::memset(buffer.data(), 0xA5, buffer.size());
            uint16_t reported = 0xEEEE;
            const int32_t r = ZipGetFileInfo(handle, nullptr, nullptr, index, infoClass,
                                             buffer.data(), size, &reported);
            if (r == ARCLHA_OK || r == ARCLHA_INVALID_PARAMETER) {
                if (!haveSize) {
                    firstSize = reported;
                    haveSize = true;
                } else if (reported != firstSize) {
                    __builtin_trap();
                }
            }
            const bool isString = infoClass == ARCLHA_FILE_NAME ||
                                  infoClass == ARCLHA_FILE_DIRECTORY ||
                                  infoClass == ARCLHA_FILE_COMMENT;
            if (r == ARCLHA_OK && isString && size >= reported && reported > 0 &&
                std::memchr(buffer.data(), 0, reported) == nullptr) {
                __builtin_trap();
            }
        }
    }

    // The entry must be found again by its directory and name (or a later entry of the
    // same path, which the lookup prefers).
    std::vector<char> name(0x10000), directory(0x10000);
    if (ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_NAME, name.data(), 0xFFFF,
                       nullptr) != ARCLHA_OK ||
        ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_DIRECTORY, directory.data(),
                       0xFFFF, nullptr) != ARCLHA_OK) {
        __builtin_trap();
    }
    uint8_t found[2] = {0, 0};
    const int32_t r = ZipGetFileInfo(handle, name.data(), directory.data(), 0, ARCLHA_FILE_INDEX,
                                     found, 2, nullptr);
    const uint16_t foundIndex = uint16_t(found[0] | (found[1] << 8));
    // A joined path that does not fit the lookup area is refused with 87. A path that
    // begins with a drive ("X:\\", also when the backslash is the one the join adds) is
    // looked up without it, so it may find another entry.
    std::string joined = directory.data();
    if (!joined.empty() && joined.back() != '\\') joined += '\\';
    joined += name.data();
    const bool drive = joined.size() >= 3 && joined[1] == ':' && joined[2] == '\\';
    if (r == ARCLHA_OK && foundIndex < index && !drive) __builtin_trap();
    ZipGetFileInfo(handle, name.data(), nullptr, 0, ARCLHA_FILE_INDEX, found, 2, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = InputPath();
    if (!WriteInput(path, data, size)) return 0;

    ARCLHA_HANDLE handle = nullptr;
    const int32_t opened = ZipOpen(path.c_str(), &handle, 0, nullptr);
    if (opened != ARCLHA_OK) {
        if (handle != nullptr) __builtin_trap();  // a failed open leaves null
        return 0;
    }
    std::vector<uint8_t> buffer(0xFFFF);
    for (int32_t infoClass = -1; infoClass <= 22; ++infoClass) {
        for (uint16_t bufferSize : kBufferSizes) {
            uint16_t reported = 0;
            ZipGetInfo(handle, infoClass, buffer.data(), bufferSize, &reported);
            ZipGetInfo(handle, infoClass, nullptr, bufferSize, &reported);
        }
    }
    uint8_t count[2] = {0, 0};
    if (ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr) != ARCLHA_OK) {
        __builtin_trap();
    }
    const uint16_t entries = uint16_t(count[0] | (count[1] << 8));
    for (uint16_t i = 0; i < entries; ++i) QueryEntry(handle, i, buffer);
    // One past the last entry is refused.
    if (ZipGetFileInfo(handle, nullptr, nullptr, entries, ARCLHA_FILE_INDEX, buffer.data(), 2,
                       nullptr) != ARCLHA_INVALID_PARAMETER) {
        __builtin_trap();
    }
    ZipClose(handle);
    return 0;
}
