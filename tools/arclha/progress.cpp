/*
 * Draws a one-line bar on stderr from a second thread while the caller's thread is busy. Start
 * launches the thread, and Run redraws from the block until Stop clears running_ and wakes it. The
 * mutex is held during each draw, so Stop waits for one in progress.
 */
#include "progress.h"

#include <chrono>
#include <cstdio>

#include "messages.h"
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tool {
namespace {

constexpr int kBarWidth = 30;
constexpr size_t kLabelWidth = 36;
constexpr auto kInterval = std::chrono::milliseconds(100);

// The library writes the block from the extracting thread between chunks.
uint32_t ReadField(const uint32_t* field) {
    return *static_cast<const volatile uint32_t*>(field);
}

}  // namespace

bool ProgressWanted() {
    if (Quiet()) return false;
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressBar::ProgressBar(const ArclhaProgressBlock* block, bool enabled)
    : block_(block), enabled_(enabled && block != nullptr) {}

ProgressBar::~ProgressBar() {
    Stop();
}

void ProgressBar::Start(const std::string& label) {
    if (!enabled_ || thread_.joinable()) return;
    // A label of 40 bytes becomes "..." plus its last 33, which keeps the bar in its column.
    label_ =
        label.size() > kLabelWidth ? "..." + label.substr(label.size() - kLabelWidth + 3) : label;
    // Set before the thread exists, or Run could find it false and end at once.
    running_ = true;
    thread_ = std::thread(&ProgressBar::Run, this);
}

void ProgressBar::Stop() {
    if (!thread_.joinable()) return;
    {
        // Without the lock the wake-up could fall between Run's test and its wait, and be missed
        // until the interval ends.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    // Joined before the line is cleared, or a late draw would bring the bar back.
    thread_.join();
    std::fprintf(stderr, "\r%*s\r", int(kLabelWidth + kBarWidth + 10), "");
    std::fflush(stderr);
}

void ProgressBar::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        Draw();
        wake_.wait_for(lock, kInterval, [this] { return !running_; });
    }
}

void ProgressBar::Draw() {
    const uint32_t total = ReadField(&block_->total);
    const uint32_t done = ReadField(&block_->done);
    // Until the first chunk the block holds the library's start values (100, 0).
    const unsigned percent =
        total == 0 || done > total ? 0u : unsigned(uint64_t(done) * 100 / total);
    char bar[kBarWidth + 1];
    // Rounds down: 75 per cent fills 22 of the 30 cells.
    const int filled = int(percent * kBarWidth / 100);
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = 0;
    std::fprintf(stderr, "\r%-*s [%s] %3u%%", int(kLabelWidth), label_.c_str(), bar, percent);
    std::fflush(stderr);
}

}  // namespace tool
