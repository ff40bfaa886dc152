// A file's DOS date and time, size and attributes, as its directory listing reports them.
#include "arclha.h"
#include "lha/archive_open.h"

namespace arclha {

int32_t GetFileStamp(const char* path, uint16_t* dosDate, uint16_t* dosTime, uint32_t* size,
                     uint32_t* attributes) {
    platform::FileInfo info{};
    int32_t result = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    if (!platform::FindFile(path, &info)) {
        result = int32_t(platform::LastError());
        // A failed lookup is never reported as success.
        if (result == 0) result = ARCLHA_INVALID_PARAMETER;
        info = platform::FileInfo{};
    } else if (dosDate != nullptr || dosTime != nullptr) {
        if (!platform::FileTimeToDosDateTime(info.lastWriteTime, &date, &time)) {
            result = int32_t(platform::LastError());
            if (result == 0) result = ARCLHA_INVALID_PARAMETER;
            date = 0;
            time = 0;
        } else if (date == 0xFFFF && time == 0xFFFF) {
            date = 0;
            time = 0;
        }
    }
    if (dosDate != nullptr) *dosDate = date;
    if (dosTime != nullptr) *dosTime = time;
    if (size != nullptr) *size = uint32_t(info.size);
    if (attributes != nullptr) *attributes = info.attributes;
    return result;
}

}  // namespace arclha
