// A folder of our own under the system's temporary folder, removed with its contents: where
// t and p have the library write an entry before they check or print it.
#pragma once

#include <filesystem>

namespace tool {

class ScratchFolder {
public:
    ScratchFolder();  // path() is empty when no folder could be made
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Removes a file the library wrote into the folder (read-only ones too).
    void RemoveFile(const char* name) const;

private:
    std::filesystem::path path_;
};

}  // namespace tool
