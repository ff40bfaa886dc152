// The drive table: which host folder each drive letter stands for, its kind, capacity
// and label; drive type, free space and volume labels answered from it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

namespace posix {
namespace {

// Answers drive questions from one process-wide table of 26 slots guarded by a mutex. A root
// string is reduced to a letter, the letter to an index, and Lookup copies that slot out under the
// lock, so folder walks and statvfs calls run on the copy with the lock released. A drive with a
// capacity gets its free space from the summed sizes of the files beneath its folder, and
// GrowthFits uses the same sum to decide whether an open file may grow. Mounting and unmounting
// happen through the testing functions; the table starts with just C: on "/".
constexpr size_t kLabelMax = 32;  // the longest label a volume takes
constexpr uint32_t kBytesPerSector = 512;

// A value-initialised Drive is an empty slot: not mounted, no capacity, empty strings. It is plain
// data, so an assignment copies the whole record.
struct Drive {
    bool mounted;
    uint32_t type;
    uint64_t capacity;  // 0: unlimited
    char folder[PATH_MAX];
    char label[kLabelMax + 1];
};

// The mutex guards `drives` and `current`. Reset and Recount do not take it themselves: outside
// the constructor the caller must already hold it, and since it is not recursive, locking inside
// them would deadlock.
struct DriveTable {
    std::mutex mutex;
    Drive drives[26];
    int current = 2;                   // C:
    // Atomic so that GrowthFits can test it without the mutex. After a change to a slot's
    // `mounted` or `capacity` it must be recounted, or capacity checks would be skipped or done
    // for nothing.
    std::atomic<int> limitedCount{0};  // mounted drives with a capacity

    DriveTable() { Reset(); }
    void Reset() {
        for (Drive& d : drives) d = Drive{};
        drives[2].mounted = true;
        drives[2].type = kDriveFixed;
        strcpy(drives[2].folder, "/");
        current = 2;
        limitedCount.store(0);
    }
    void Recount() {
        int n = 0;
        for (const Drive& d : drives) n += d.mounted && d.capacity != 0 ? 1 : 0;
        limitedCount.store(n);
    }
};

// Built on first use; the language makes that initialisation thread-safe.
DriveTable& Table() {
    static DriveTable table;
    return table;
}

int IndexOf(char letter) {
    // The cast matters: toupper is undefined for a negative char. 'c' and 'C' both give 2; a
    // character outside A to Z, the terminator included, gives -1.
    int c = toupper(static_cast<unsigned char>(letter));
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

// Bytes held by the regular files under the folder open as `dirFd` (which it closes).
uint64_t UsageOf(int dirFd, int depth) {
    // On success the stream owns the descriptor and closedir releases it; on failure it is still
    // ours, hence the close below.
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return 0;
    }
    uint64_t total = 0;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        // Links are not followed, so a link counts for nothing and cannot lead the walk in a
        // circle. Entries that cannot be examined are skipped.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            // Counts the file length, not the disk blocks used; a file with two names under the
            // folder counts twice.
            total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && depth < 64) {
            // Each level keeps its folder open while the one below is read, so the depth limit
            // also bounds the descriptors held at once. Folders nested deeper are left out of the
            // sum.
            int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) total += UsageOf(sub, depth + 1);
        }
    }
    closedir(dir);
    return total;
}

// A folder that cannot be opened counts as empty.
uint64_t FolderUsage(const char* folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : UsageOf(fd, 0);
}

// A plain prefix test is not enough: "/a/bc" starts with "/a/b" but lies outside it, which the
// character after the prefix shows. A folder ending in a slash, such as "/", has its separator
// inside the prefix already.
bool Within(const char* path, const char* folder) {
    size_t n = strlen(folder);
    if (strncmp(path, folder, n) != 0) return false;
    return path[n] == 0 || path[n] == '/' || (n > 0 && folder[n - 1] == '/');
}

uint32_t Saturate32(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Snapshot of one drive, taken under the lock.
bool Lookup(char letter, Drive* out) {
    int i = IndexOf(letter);
    if (i < 0) return false;
    DriveTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.drives[i].mounted) return false;
    *out = t.drives[i];
    return true;
}

}  // namespace

bool DriveFolder(char letter, char* out, size_t room) {
    int i = IndexOf(letter);
    if (i < 0 || room == 0) return false;
    DriveTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The length must be below `room` to leave space for the terminator: "/" needs a room of 2.
    if (!t.drives[i].mounted || strlen(t.drives[i].folder) >= room) return false;
    strcpy(out, t.drives[i].folder);
    return true;
}

char CurrentDriveLetter() {
    DriveTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return static_cast<char>('A' + t.current);
}

char RootLetter(const char* root) {
    if (root == nullptr) return CurrentDriveLetter();
    // An empty string fails the letter test first, so root[1] is read only when root[0] is a
    // letter.
    if (IndexOf(root[0]) < 0 || root[1] != ':') return 0;
    return static_cast<char>(toupper(static_cast<unsigned char>(root[0])));
}

bool GrowthFits(int fd, uint64_t newEnd) {
    DriveTable& t = Table();
    // With no limited drive mounted, writes are spared the link lookup and the folder walk.
    if (t.limitedCount.load() == 0) return true;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    // The link names the open file by its absolute path with symbolic links resolved. readlink
    // adds no terminator, so one byte is kept for it. If the path cannot be read, no limit is
    // applied.
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return true;
    path[n] = 0;
    Drive drive{};
    bool limited = false;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        // The slots are searched in letter order and the first limited drive holding the path
        // decides, even if another one is mounted deeper inside it.
        for (const Drive& d : t.drives) {
            if (d.mounted && d.capacity != 0 && Within(path, d.folder)) {
                drive = d;
                limited = true;
                break;
            }
        }
    }
    if (!limited) return true;
    struct stat st;
    if (fstat(fd, &st) != 0) return true;  // the write itself will report the handle
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (newEnd <= size) return true;
    // The usage already includes the file's present size, so only the growth is weighed against
    // the rest. With capacity 1000, usage 900 and a 300-byte file, a new end of 350 fits (growth
    // 50, room 100) and 450 does not (growth 150).
    uint64_t usage = FolderUsage(drive.folder);
    uint64_t growth = newEnd - size;
    // Testing the usage first keeps the subtraction from wrapping below zero when the folder
    // already holds more than the capacity.
    if (usage > drive.capacity || growth > drive.capacity - usage) {
        SetLastError(kErrDiskFull);
        return false;
    }
    return true;
}

}  // namespace posix

uint32_t GetDriveType(const char* root) {
    posix::Drive d;
    char letter = posix::RootLetter(root);
    if (letter == 0 || !posix::Lookup(letter, &d)) return kDriveNoRoot;
    return d.type;
}

bool GetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                      uint32_t* freeClusters, uint32_t* totalClusters) {
    posix::Drive d;
    char letter = posix::RootLetter(root);
    if (letter == 0 || !posix::Lookup(letter, &d)) {
        SetLastError(posix::kErrPathNotFound);
        return false;
    }
    uint32_t spc = 1;
    uint64_t freeCount, totalCount;
    if (d.capacity != 0) {
        uint64_t usage = posix::FolderUsage(d.folder);
        // An overfull drive reports zero free rather than a wrapped number. A capacity of 1474560
        // with 1000 bytes used gives 2880 clusters in all and 2878 free, partial sectors being
        // dropped.
        uint64_t free = usage < d.capacity ? d.capacity - usage : 0;
        freeCount = free / posix::kBytesPerSector;
        totalCount = d.capacity / posix::kBytesPerSector;
    } else {
        struct statvfs vfs;
        if (statvfs(d.folder, &vfs) != 0) {
            posix::SetErrnoError(errno);
            return false;
        }
        // Block counts from statvfs are in f_frsize units; f_bsize stands in when that is zero. A
        // 4096-byte unit gives 8 sectors per cluster and unchanged counts; a 256-byte unit keeps 1
        // sector, so 1000 blocks become 500 clusters.
        uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
        if (unit >= posix::kBytesPerSector)
            spc = static_cast<uint32_t>(unit / posix::kBytesPerSector);
        uint64_t cluster = static_cast<uint64_t>(spc) * posix::kBytesPerSector;
        freeCount = static_cast<uint64_t>(vfs.f_bavail) * unit / cluster;
        totalCount = static_cast<uint64_t>(vfs.f_blocks) * unit / cluster;
    }
    // Counts beyond 32 bits are clamped, as Windows does for very large volumes.
    if (sectorsPerCluster != nullptr) *sectorsPerCluster = spc;
    if (bytesPerSector != nullptr) *bytesPerSector = posix::kBytesPerSector;
    if (freeClusters != nullptr) *freeClusters = posix::Saturate32(freeCount);
    if (totalClusters != nullptr) *totalClusters = posix::Saturate32(totalCount);
    return true;
}

bool GetVolumeLabel(const char* root, char* label, uint32_t room) {
    posix::Drive d;
    char letter = posix::RootLetter(root);
    if (letter == 0 || !posix::Lookup(letter, &d)) {
        SetLastError(posix::kErrPathNotFound);
        return false;
    }
    size_t len = strlen(d.label);
    // The terminator needs room too: a 5-character label takes a room of at least 6.
    if (label == nullptr || room <= len) {
        SetLastError(posix::kErrBadLength);
        return false;
    }
    memcpy(label, d.label, len + 1);
    return true;
}

bool SetVolumeLabel(const char* root, const char* label) {
    // Must come before the lock below: a null root makes RootLetter take the same mutex. A root
    // that names no drive gives letter 0 and so index -1, reported after the label length check.
    char letter = posix::RootLetter(root);
    int i = posix::IndexOf(letter);
    if (label == nullptr) label = "";  // null removes the label
    if (strlen(label) > posix::kLabelMax) {
        SetLastError(posix::kErrInvalidName);
        return false;
    }
    posix::DriveTable& t = posix::Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (i < 0 || !t.drives[i].mounted) {
        SetLastError(posix::kErrPathNotFound);
        return false;
    }
    strcpy(t.drives[i].label, label);
    return true;
}

// Counts from 1: A: is 1 and C: is 3.
int CurrentDrive() {
    return posix::CurrentDriveLetter() - 'A' + 1;
}

// No system error boxes exist here to turn off.
CriticalErrorsOff::CriticalErrorsOff() : saved_(0) {}
CriticalErrorsOff::~CriticalErrorsOff() {
    (void)saved_;
}

}  // namespace arclha::platform

#ifdef ARCLHA_TEST_HOOKS
namespace arclha::platform::testing {

bool MountDrive(char letter, const char* folder, uint32_t driveType, uint64_t capacity,
                const char* label) {
    int i = posix::IndexOf(letter);
    if (i < 0 || folder == nullptr || (driveType != kDriveFixed && driveType != kDriveRemovable) ||
        (label != nullptr && strlen(label) > posix::kLabelMax)) {
        SetLastError(posix::kErrInvalidParameter);
        return false;
    }
    char real[PATH_MAX];
    struct stat st;
    // The folder is stored in resolved form because GrowthFits compares it as text with the
    // resolved path of an open file; a folder kept with a link in it would not match.
    if (realpath(folder, real) == nullptr || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(posix::kErrPathNotFound);
        return false;
    }
    posix::DriveTable& t = posix::Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    posix::Drive& d = t.drives[i];
    // Clearing the slot first lets a letter be mounted again without keeping anything of its
    // former drive.
    d = posix::Drive{};
    d.mounted = true;
    d.type = driveType;
    d.capacity = capacity;
    strcpy(d.folder, real);
    strcpy(d.label, label != nullptr ? label : "");
    t.Recount();
    return true;
}

void UnmountDrive(char letter) {
    int i = posix::IndexOf(letter);
    if (i < 0) return;
    posix::DriveTable& t = posix::Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The current drive stays as it was, even if this is its letter; lookups on it then fail until
    // it is mounted again.
    t.drives[i] = posix::Drive{};
    t.Recount();
}

void ResetDrives() {
    posix::DriveTable& t = posix::Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.Reset();
}

// The letter need not be mounted.
void SetCurrentDrive(char letter) {
    int i = posix::IndexOf(letter);
    if (i < 0) return;
    posix::DriveTable& t = posix::Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.current = i;
}

}  // namespace arclha::platform::testing
#endif
