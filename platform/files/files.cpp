#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <signal.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// An output being written, for an ending that cannot wait for the thread that writes it.
struct OpenOutput {
    const OutputFile* owner;
    std::string temp, target;
    bool keep;
};

struct Files {
    std::string cardFolder;
    std::atomic<unsigned> tempNames{0}; // for names beside a target
    std::atomic<bool> walkOnly{false};
    std::mutex outputsMutex; // held for list changes only, never over a write
    std::vector<OpenOutput> outputs;
};
Files gFiles;

void forgetOutput(const OutputFile* owner) {
    std::lock_guard lock(gFiles.outputsMutex);
    std::erase_if(gFiles.outputs, [&](const OpenOutput& open) { return open.owner == owner; });
}

bool prefixMatches(std::string_view path, std::string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = path[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Splits the part after the card prefix on either slash; refuses anything that could name a
// place outside the card: empty parts (absolute or doubled), ".", "..", drive letters, NULs.
bool splitCardParts(std::string_view rest, std::vector<std::string>* parts) {
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (part.find(':') != std::string_view::npos) return false;
        if (part.find('\0') != std::string_view::npos) return false;
        parts->emplace_back(part);
        start = end + 1;
    }
    return !parts->empty();
}

bool isInside(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// False with errno set; a write that takes nothing counts as a full file system.
bool writeAll(int fd, const uint8_t* data, size_t size, size_t offset = 0) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool cardParts(const std::string& cardPath, std::vector<std::string>* parts) {
    return !gFiles.cardFolder.empty() && prefixMatches(cardPath, kStorageCardPrefix) &&
           splitCardParts(
               std::string_view(cardPath).substr(std::string_view(kStorageCardPrefix).size()),
               parts);
}

// Where openat2 is missing: every folder on the way is opened without following a link, and so
// is the file itself.
OwnedFd openWalking(int dir, std::span<const std::string> parts, int flags, mode_t mode) {
    OwnedFd folder;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder =
            OwnedFd(::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
            struct stat info;
            // A link where a folder should be is a way out, like a link at the end.
            if (errno == ENOTDIR &&
                ::fstatat(dir, parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                errno = ELOOP;
            return folder;
        }
        dir = folder.get();
    }
    return OwnedFd(::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

// The kernel resolves the whole path and refuses any step that leaves dir ("..", an absolute
// link, a link out, /proc's magic links) at the moment it opens, so no swap can slip in between.
OwnedFd openBeneath(int dir, std::span<const std::string> parts, int flags, mode_t mode) {
    if (!gFiles.walkOnly.load()) {
        std::string relative;
        for (const std::string& part : parts) relative += (relative.empty() ? "" : "/") + part;
        struct open_how how {};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.mode = flags & O_CREAT ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        int fd = static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
        // A kernel before 5.6, or a sandbox that filters the call.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return OwnedFd(fd);
    }
    return openWalking(dir, parts, flags, mode);
}

OwnedFd openCardFolder() {
    return OwnedFd(::open(gFiles.cardFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The new bytes are on the card before anything points at them; then the folder is synced, which
// on FAT also writes the allocation table, so the entry written by the file's own sync never
// names a cluster the table on the card still calls free.
bool recordGrowth(int file, int folder) {
    return ::sync_file_range(file, 0, 0,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                 SYNC_FILE_RANGE_WAIT_AFTER) == 0 &&
           ::fsync(folder) == 0;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

// A new directory entry is only durable once its folder is synced.
void syncFolderOf(const std::string& path) {
    int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// In a sticky folder (/tmp) only the file's or the folder's owner may rename over a file, so
// another user's file there would refuse the finished output after the whole run.
bool ownerMayReplace(const std::string& target, const struct stat& file, const std::string& path,
                     std::string* error) {
    struct stat folder;
    const uid_t me = ::geteuid();
    if (me == 0 || file.st_uid == me || ::stat(folderOf(target).c_str(), &folder) != 0 ||
        !(folder.st_mode & S_ISVTX) || folder.st_uid == me)
        return true;
    *error = "cannot write " + path +
             ": it is another user's file in a sticky folder, which only they may replace";
    return false;
}

// The file a replacement may go over: `path` itself, or the file a link at `path` leads to.
bool replaceableTarget(const std::string& path, std::string* target, std::string* error) {
    *target = path;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        *target = resolved(path);
        if (target->empty() || ::lstat(target->c_str(), &info) != 0) {
            *error = "cannot write " + path + ": it is a link to nothing";
            return false;
        }
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "cannot write " + path + ": it is " + kindOf(info.st_mode);
        return false;
    }
    return ownerMayReplace(*target, info, path, error);
}

// ".BASE.PID-N.tmp" of a run that no longer exists (killed before it could clean up), ours.
bool staleTemp(int folder, const char* name, std::string_view base) {
    std::string_view rest(name);
    if (rest.size() < base.size() + 2 || rest[0] != '.' || rest.substr(1, base.size()) != base)
        return false;
    rest.remove_prefix(base.size() + 1);
    unsigned long pid = 0, n = 0;
    char tail[8] = {};
    if (std::sscanf(std::string(rest).c_str(), ".%lu-%lu.%7s", &pid, &n, tail) != 3 ||
        std::strcmp(tail, "tmp") != 0 || pid == 0 || pid > INT_MAX)
        return false;
    struct stat info;
    return (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) &&
           ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// The new file of a killed run is replaced by this one's: removed before it is made.
void removeStaleTemps(const std::string& folder, std::string_view base) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir))
        if (staleTemp(::dirfd(dir), entry->d_name, base))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
}

// A fresh name in the target's folder, so the rename stays on one file system.
int createBeside(const std::string& target, std::string* tempPath, mode_t mode) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = target.substr(folder.size()).substr(0, 200);
    removeStaleTemps(folder, base);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = folder + "." + base + "." + std::to_string(::getpid()) + "-" +
                    std::to_string(gFiles.tempNames.fetch_add(1)) + ".tmp";
        int fd =
            ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

void setStorageCardFolder(const std::string& folder) {
    gFiles.cardFolder = folder;
}

const std::string& storageCardFolder() {
    return gFiles.cardFolder;
}

bool mapStorageCardPath(const std::string& cardPath, std::string* hostPath) {
    std::vector<std::string> parts;
    if (!cardParts(cardPath, &parts)) return false;

    std::string root = resolved(gFiles.cardFolder);
    if (root.empty()) return false;

    // Every part that exists is followed through its links and must stay inside the card; the
    // first missing part ends the check, since the parts after it cannot be links yet.
    std::string path = root;
    bool checking = true;
    for (const std::string& part : parts) {
        path += '/';
        path += part;
        if (!checking) continue;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) return false;
            checking = false;
        } else if (S_ISLNK(info.st_mode)) {
            std::string target = resolved(path);
            if (target.empty() || !isInside(target, root)) return false;
        }
    }
    *hostPath = path;
    return true;
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool OwnedFd::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
}

OwnedFd openCardFile(const std::string& cardPath, int flags, mode_t mode) {
    std::vector<std::string> parts;
    if (!cardParts(cardPath, &parts)) {
        errno = EINVAL;
        return OwnedFd();
    }
    OwnedFd root = openCardFolder();
    if (!root) return root;
    return openBeneath(root.get(), parts, flags, mode);
}

namespace {
// Why an open on the card failed, in a few words.
std::string openProblem(int error) {
    bool out = error == EXDEV || error == ELOOP || error == EINVAL;
    return out ? "it leads outside the storage card" : std::strerror(error);
}
} // namespace

OwnedFd openCardInput(const std::string& cardPath, std::string* why) {
    OwnedFd fd = openCardFile(cardPath, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        *why = openProblem(errno);
        return fd;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "not a regular file";
        errno = EINVAL;
        return OwnedFd();
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *why = std::strerror(errno);
        return OwnedFd();
    }
    return fd;
}

ssize_t readCardInput(const std::string& cardPath, void* buffer, size_t size, std::string* why) {
    OwnedFd fd = openCardInput(cardPath, why);
    if (!fd) return -1;
    ssize_t got;
    do got = ::read(fd.get(), buffer, size);
    while (got < 0 && errno == EINTR);
    if (got < 0) *why = std::strerror(errno);
    return got;
}

bool rewriteCardFile(const std::string& cardPath, const uint8_t* data, size_t size,
                     std::string* why) {
    std::vector<std::string> parts;
    if (!cardParts(cardPath, &parts)) {
        *why = openProblem(EINVAL);
        return false;
    }
    OwnedFd folder = openCardFolder();
    if (folder && parts.size() > 1)
        folder = openBeneath(folder.get(), std::span(parts).first(parts.size() - 1),
                             O_RDONLY | O_DIRECTORY, 0);
    // Non-blocking: a FIFO without a reader refuses at once instead of hanging here.
    OwnedFd file;
    if (folder)
        file = openBeneath(folder.get(), std::span(parts).last(1), O_WRONLY | O_CREAT | O_NONBLOCK,
                           0644);
    if (!file) {
        *why = errno == ENXIO ? "not a regular file" : openProblem(errno);
        return false;
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "not a regular file";
        return false;
    }

    const off_t before = info.st_size;
    const off_t after = static_cast<off_t>(size);
    bool ok = writeAll(file.get(), data, size) &&
              (before <= after || ::ftruncate(file.get(), after) == 0) &&
              (after <= before || recordGrowth(file.get(), folder.get())) &&
              // Same size: only the bytes changed, so the entry need not be written again.
              (after == before ? ::fdatasync(file.get()) : ::fsync(file.get())) == 0;
    if (!ok) *why = std::strerror(errno);
    return ok;
}

bool OutputFile::open(const std::string& path, std::string* error, AtForcedEnd atForcedEnd,
                      mode_t mode) {
    abandon();
    if (!replaceableTarget(path, &target_, error)) return false;
    fd_ = OwnedFd(createBeside(target_, &temp_, mode));
    if (!fd_) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        temp_.clear();
        return false;
    }
    path_ = path;
    size_ = 0;
    failure_ = 0;
    std::lock_guard lock(gFiles.outputsMutex);
    gFiles.outputs.push_back({this, temp_, target_, atForcedEnd == AtForcedEnd::putInPlace});
    return true;
}

bool OutputFile::append(const void* data, size_t size) {
    if (!fd_ || failure_) return false;
    if (!writeAll(fd_.get(), static_cast<const uint8_t*>(data), size, size_)) {
        failure_ = errno;
        return false;
    }
    size_ += size;
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (!fd_) {
        *error = "cannot write " + path_ + ": it was not opened";
        return false;
    }
    if (!failure_ && ::fsync(fd_.get()) != 0) failure_ = errno;
    if (!fd_.close() && !failure_) failure_ = errno;
    // Checked again just before the rename, which would replace a folder's or device's name too.
    std::string ignored;
    if (!failure_ && !replaceableTarget(target_, &ignored, error)) {
        abandon();
        return false;
    }
    if (!failure_ && ::rename(temp_.c_str(), target_.c_str()) != 0) failure_ = errno;
    if (failure_) {
        *error = "cannot write " + path_ + ": " + std::strerror(failure_);
        abandon();
        return false;
    }
    forgetOutput(this);
    temp_.clear();
    syncFolderOf(target_);
    return true;
}

void OutputFile::abandon() {
    fd_ = OwnedFd();
    if (temp_.empty()) return;
    forgetOutput(this);
    ::unlink(temp_.c_str());
    temp_.clear();
}

void settleOutputsNow() {
    std::lock_guard lock(gFiles.outputsMutex);
    for (const OpenOutput& open : gFiles.outputs) {
        if (open.keep && ::rename(open.temp.c_str(), open.target.c_str()) == 0) continue;
        ::unlink(open.temp.c_str());
    }
    gFiles.outputs.clear();
}

bool checkOutputTarget(const std::string& path, std::string* error) {
    OutputFile probe;
    return probe.open(path, error);
}

bool replaceFile(const std::string& path, const void* data, size_t size, std::string* error,
                 mode_t mode) {
    OutputFile out;
    if (!out.open(path, error, OutputFile::AtForcedEnd::remove, mode)) return false;
    out.append(data, size);
    return out.commit(error);
}

bool readInputFile(const std::string& path, std::string* text, std::string* reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = std::string("it is ") + kindOf(info.st_mode);
        ::close(fd);
        return false;
    }
    // The size is read, not trusted: a file may grow, and some report none.
    text->assign(kMaxInputFileBytes + 1, '\0');
    size_t done = 0;
    int failure = 0;
    while (done < text->size()) {
        ssize_t n = ::read(fd, text->data() + done, text->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    text->resize(done);
    if (failure) {
        *reason = std::strerror(failure);
        return false;
    }
    if (done > kMaxInputFileBytes) {
        *reason = "it is larger than " + std::to_string(kMaxInputFileBytes / 1024) + " KiB";
        return false;
    }
    size_t start = 0;
    for (int line = 1; start < done; ++line) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = done;
        if (end - start > kMaxInputLineBytes) {
            *reason = "line " + std::to_string(line) + " is longer than " +
                      std::to_string(kMaxInputLineBytes) + " characters";
            return false;
        }
        start = end + 1;
    }
    return true;
}

void forceCardWalkForTests(bool walk) {
    gFiles.walkOnly.store(walk);
}

} // namespace platform
