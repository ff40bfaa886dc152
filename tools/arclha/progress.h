// The progress bar of the host: a second thread reads the ProgressBlock that the library
// writes between chunks and draws a bar on the terminal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "arclha.h"

namespace tool {

// Entries above this size get a bar.
constexpr uint32_t kProgressThreshold = 1u << 20;

// True when stderr is a terminal and -q was not given.
bool ProgressWanted();

class ProgressBar {
public:
    // block: the ProgressBlock given to ZipOpen. A disabled bar draws nothing.
    ProgressBar(const ArclhaProgressBlock* block, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool enabled() const { return enabled_; }
    // Starts drawing for one entry; Stop clears the line again.
    void Start(const std::string& label);
    void Stop();

private:
    void Run();
    void Draw();

    const ArclhaProgressBlock* block_;
    bool enabled_;
    std::string label_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
};

}  // namespace tool
