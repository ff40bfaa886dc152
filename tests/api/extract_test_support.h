// Helpers of the extraction tests: hand-made LHA archives of all three header levels, a
// tiny "-lh5-" stream that decodes to many bytes, temporary folders, and the file time an
// extracted entry must carry. Only the standard library, the public header and the shared
// builder.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arclha.h"
#include "support/lha_builder.h"

namespace extract_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using lha_builder::Crc16;

inline uint16_t DosDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
inline uint16_t DosTime(int hour, int minute, int second) {
    return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

// Seconds since 1970 of a civil date and time taken as UTC.
inline int64_t CivilSeconds(int64_t y, int m, int d, int hh, int mm, int ss) {
    y -= m <= 2 ? 1 : 0;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe - 719468) * 86400 + hh * 3600 + mm * 60 + ss;
}

// The zone's offset east of UTC in force now, in seconds.
inline int64_t PresentZoneOffset() {
    std::time_t now = std::time(nullptr);
    std::tm local = *std::localtime(&now);
    std::tm utc = *std::gmtime(&now);
    auto seconds = [](const std::tm& t) {
        return CivilSeconds(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                            t.tm_sec);
    };
    return seconds(local) - seconds(utc);
}

// One entry as it is stored. For level 0 the stored name is directory + name; levels 1 and
// 2 keep the directory in its extended header, byte for byte as given (the reader turns
// 0xFF into backslashes and drops a leading 0xFF). Level 2 stores the DOS time, taken as
// local time, as the Unix time a level-2 header holds.
struct Entry {
    int level = 0;
    std::string method = "-lh0-";
    std::string directory;
    std::string name;
    Bytes packed;
    uint32_t originalSize = 0;
    uint16_t crc = 0;
    uint8_t attributes = 0x20;
    uint16_t dosDate = DosDate(2004, 7, 15);
    uint16_t dosTime = DosTime(13, 45, 30);
    // Levels 1 and 2: more extended headers (type, data), after the name and directory.
    std::vector<std::pair<uint8_t, std::string>> extended;
};

inline Entry Stored(int level, std::string directory, std::string name, const Bytes& data) {
    Entry e;
    e.level = level;
    e.directory = std::move(directory);
    e.name = std::move(name);
    e.packed = data;
    e.originalSize = uint32_t(data.size());
    e.crc = Crc16(data);
    return e;
}

// The Unix time of a DOS date and time taken as local time (in the zone's present offset,
// as the library converts); 1 January 1980, 00:00 UTC for what is no date and time.
inline uint32_t LocalDosAsUnix(uint16_t dosDate, uint16_t dosTime) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = 1980 + (dosDate >> 9), month = (dosDate >> 5) & 15, day = dosDate & 31;
    const int hour = dosTime >> 11, minute = (dosTime >> 5) & 63, second = (dosTime & 31) * 2;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
        second > 59)
        return 315532800;
    const int64_t utc = CivilSeconds(year, month, day, hour, minute, second) - PresentZoneOffset();
    return utc >= 0 && utc <= 0xFFFFFFFF ? uint32_t(utc) : 315532800;
}

// The header fields of an entry: the level-0 name field holds directory + name; at levels 1
// and 2 the directory is its own extended header (after the name at level 2).
inline lha_builder::Header Fields(const Entry& e) {
    lha_builder::Header h;
    h.level = e.level;
    h.method = e.method;
    h.packed = uint32_t(e.packed.size());
    h.original = e.originalSize;
    h.time =
        e.level == 2 ? LocalDosAsUnix(e.dosDate, e.dosTime) : uint32_t(e.dosDate) << 16 | e.dosTime;
    h.attributes = e.attributes;
    h.crc = e.crc;
    h.os = 'M';
    if (e.level <= 1) h.nameField = e.level == 0 ? e.directory + e.name : e.name;
    if (e.level == 2) h.extensions.push_back(lha_builder::Ext(1, e.name));
    if (e.level >= 1) {
        if (!e.directory.empty()) h.extensions.push_back(lha_builder::Ext(2, e.directory));
        for (const auto& [type, data] : e.extended)
            h.extensions.push_back(lha_builder::Ext(type, data));
    }
    return h;
}

inline Bytes Header(const Entry& e) {
    return lha_builder::Build(Fields(e));
}

inline Bytes Archive(const std::vector<Entry>& entries) {
    Bytes out;
    for (const Entry& e : entries) {
        Bytes h = Header(e);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), e.packed.begin(), e.packed.end());
    }
    out.push_back(0);  // end of archive
    return out;
}

// Writes bits most significant first.
struct BitWriter {
    Bytes bytes;
    int used = 8;
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
            ++used;
        }
    }
};

// A "-lh5-" stream of one zero byte (a block of one literal), then `blocks` blocks, each of
// `symbols` matches (0: 65536) of length 256 at distance 1 with single-symbol codes, which
// cost no bits: zero bytes, 256 per symbol, from 7 bytes of data per block.
inline Bytes ZeroRunStream(int blocks, uint32_t symbols = 0) {
    BitWriter w;
    w.Put(1, 16);  // one symbol:
    w.Put(0, 5);
    w.Put(0, 5);
    w.Put(0, 9);
    w.Put(0, 9);  // the literal 0
    w.Put(0, 4);
    w.Put(0, 4);
    for (int b = 0; b < blocks; ++b) {
        w.Put(symbols & 0xFFFF, 16);  // block size (0: 65536 symbols)
        w.Put(0, 5);                  // length codes: none, ...
        w.Put(0, 5);                  // ... the single one is 0
        w.Put(0, 9);                  // symbol lengths: none, ...
        w.Put(509, 9);                // ... the single symbol is a match of 256
        w.Put(0, 4);                  // distance classes: none, ...
        w.Put(0, 4);                  // ... the single one is class 0: the previous byte
    }
    return w.bytes;
}

inline Entry ZeroRunEntry(int level, const std::string& name, int blocks, uint32_t symbols = 0) {
    Entry e;
    e.level = level;
    e.method = "-lh5-";
    e.name = name;
    e.packed = ZeroRunStream(blocks, symbols);
    e.originalSize = 1 + uint32_t(blocks) * (symbols == 0 ? 65536u : symbols) * 256u;
    e.crc = 0;  // CRC-16 of zero bytes from 0
    return e;
}

inline Bytes Pattern(size_t size, uint32_t seed = 1) {
    Bytes b(size);
    std::mt19937 random(seed);
    for (auto& byte : b) byte = uint8_t(random());
    return b;
}

// A little-endian number of `width` bytes.
inline uint32_t GetLe(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void WriteAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The path as the library takes it.
inline std::string LibraryPath(const fs::path& path) {
    return path.string();
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        path_ = fs::temp_directory_path() / ("arclha-ext-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // Read-only files would stop the removal on Windows.
        for (auto& item : fs::recursive_directory_iterator(path_, ignored))
            fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names of everything below the folder, relative, sorted ("a/b" form).
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (auto& item : fs::recursive_directory_iterator(path_))
            names.push_back(fs::relative(item.path(), path_).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

// The last-write time (seconds since 1970, UTC) an extracted entry must carry: its DOS time
// read as local time, shifted by the zone's present offset, and kept at DOS resolution;
// 1 January 1980 00:00 UTC when that moment cannot be a DOS time, and when the fields are no
// valid date and time.
inline int64_t ExpectedFileTime(uint16_t dosDate, uint16_t dosTime) {
    const int year = 1980 + (dosDate >> 9), month = (dosDate >> 5) & 15, day = dosDate & 31;
    const int hour = dosTime >> 11, minute = (dosTime >> 5) & 63, second = (dosTime & 31) * 2;
    const int64_t first = CivilSeconds(1980, 1, 1, 0, 0, 0);
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
        second > 59)
        return first;
    int64_t utc = CivilSeconds(year, month, day, hour, minute, second) - PresentZoneOffset();
    utc -= ((utc % 2) + 2) % 2;
    const int64_t last = CivilSeconds(2107, 12, 31, 23, 59, 58);
    if (utc < first || utc > last) return first;
    return utc;
}

inline int64_t FileTimeSeconds(const fs::path& path) {
    auto fileTime = fs::last_write_time(path);
    auto system = std::chrono::file_clock::to_sys(fileTime);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// An archive written to a file and opened through the library.
class OpenArchive {
public:
    OpenArchive(const fs::path& path, const Bytes& bytes, void* progress = nullptr) {
        WriteAll(path, bytes);
        result_ = ZipOpen(LibraryPath(path).c_str(), &handle_, 0,
                          static_cast<ArclhaProgressBlock*>(progress));
    }
    ~OpenArchive() {
        if (handle_ != nullptr) ZipClose(handle_);
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    int32_t result() const { return result_; }
    ARCLHA_HANDLE handle() const { return handle_; }

private:
    ARCLHA_HANDLE handle_ = nullptr;
    int32_t result_ = 0;
};

}  // namespace extract_test
