// Helpers shared by the unit tests: byte buffers, little-endian puts, a bit-by-bit CRC-16
// independent of the library's table, and temporary paths of their own for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/lha_builder.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace arclha::testsupport {

using Bytes = std::vector<uint8_t>;

// Reproducible bytes that do not compress.
inline Bytes Pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = uint8_t(random());
    return bytes;
}

// The whole file, or nothing when it cannot be read.
inline Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}
inline void PutAt16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void PutAt32(Bytes& b, size_t at, uint32_t v) {
    PutAt16(b, at, uint16_t(v));
    PutAt16(b, at + 2, uint16_t(v >> 16));
}

// CRC-16/ARC bit by bit, independent of the library's table.
inline uint16_t Crc16Arc(const Bytes& b) {
    return lha_builder::Crc16(b);
}
inline uint16_t Crc16Arc(const uint8_t* p, size_t n) {
    return Crc16Arc(Bytes(p, p + n));
}

// A path in the temporary folder named after the running test and the process, so that
// tests running in parallel never share a file: prefix, suite, test, process id, tail.
inline std::string TestTempPath(const std::string& prefix, const std::string& tail) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = getpid();
#endif
    std::string name =
        prefix + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(pid) + tail;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    std::error_code ec;
    return (std::filesystem::temp_directory_path(ec) / name).string();
}

}  // namespace arclha::testsupport
