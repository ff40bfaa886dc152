/*
 * Makes a randomly named folder for the lifetime of the object and deletes it with its contents in
 * the destructor, where error codes are ignored.
 */
#include "scratch.h"

#include <random>
#include <string>
#include <system_error>

namespace tool {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    std::random_device seed;
    std::error_code error;
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
        fs::path candidate = fs::temp_directory_path(error) /
                             ("arclha-t-" + std::to_string(seed()) + std::to_string(seed()));
        // create_directory returns false for a folder that already exists, so that name is dropped
        // and another tried, up to eight in all.
        if (!error && fs::create_directory(candidate, error)) path_ = candidate;
    }
}

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Windows refuses to delete read-only files, so write permission is added first.
    for (auto& item : fs::directory_iterator(path_, ignored))
        fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void ScratchFolder::RemoveFile(const char* name) const {
    std::error_code ignored;
    const fs::path file = path_ / name;
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove(file, ignored);
}

}  // namespace tool
