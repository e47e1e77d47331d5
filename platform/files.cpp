/*
 * Maps "\Storage Card\..." paths onto a host folder, writes files so that an interruption leaves
 * either the old or the new bytes, and reads small user-named text files under size and line
 * limits. mapStorageCardPath depends on cardFolder, which must be set first through
 * setStorageCardFolder. replaceFile checks its target with replaceableTarget, writes a temporary
 * beside it with createBeside and writeAll, checks the target again, renames, then syncs the
 * folder. rewriteFileInPlace instead overwrites the file through its own descriptor.
 */
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Shared by the card functions; while it is empty, mapStorageCardPath refuses every path.
std::string cardFolder;

// ASCII letters compare without case, so "\STORAGE CARD\x" matches the prefix; other bytes must be
// equal.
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
    // The loop runs while start <= size, so a trailing slash gives a final empty part and is
    // refused: "a\b\" yields "a" and "b", then "" fails. An empty rest also fails on its one empty
    // part.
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
    // The '/' after root keeps "/card2/x" from counting as inside "/card", and root itself is not
    // inside.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    // An empty string stands for any failure, a missing path included.
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // pwrite at offset `done` always writes from the start of the file, whatever the
        // descriptor's position; a write of zero bytes ends with false.
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new directory entry is only durable once its folder is synced.
void syncFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/d/x" gives "/d", "/x" gives "/" rather than "", and "x" gives ".". Errors from open and
    // fsync are ignored.
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    // Reached for any other non-regular mode, a link seen by lstat among them.
    return "not a regular file";
}

// The file a replacement may go over: `path` itself, or the file a link at `path` leads to.
bool replaceableTarget(const std::string& path, std::string* target, std::string* error) {
    *target = path;
    struct stat info;
    // lstat reports a link itself, so a link can be followed on purpose below instead of silently.
    if (::lstat(path.c_str(), &info) != 0) {
        // A missing path is acceptable: the target stays `path` and the rename creates it.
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
    return true;
}

// A fresh name in the target's folder, so the rename stays on one file system.
int createBeside(const std::string& target, std::string* tempPath) {
    // The process id in the name separates runs, and this atomic counter separates calls within
    // one run.
    static std::atomic<unsigned> counter{0};
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // Only the first 200 bytes of the file name are used in the temporary name.
    std::string base = target.substr(folder.size()).substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = folder + "." + base + "." + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
        int fd =
            ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // O_EXCL and O_NOFOLLOW never open an existing file or link. EEXIST tries the next
        // counter; any other error returns -1 with errno set; after 100 collisions it also gives
        // -1.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

void setStorageCardFolder(const std::string& folder) {
    cardFolder = folder;
}

const std::string& storageCardFolder() {
    return cardFolder;
}

bool mapStorageCardPath(const std::string& cardPath, std::string* hostPath) {
    if (cardFolder.empty() || !prefixMatches(cardPath, kStorageCardPrefix)) return false;
    std::vector<std::string> parts;
    if (!splitCardParts(
            std::string_view(cardPath).substr(std::string_view(kStorageCardPrefix).size()), &parts))
        return false;

    // The folder is resolved on every call, so links in the folder's own path are allowed and
    // comparisons use its canonical form.
    std::string root = resolved(cardFolder);
    if (root.empty()) return false;

    // Every part that exists is followed through its links and must stay inside the card; the
    // first missing part ends the check, since the parts after it cannot be links yet.
    std::string path = root;
    bool checking = true;
    for (const std::string& part : parts) {
        path += '/';
        path += part;
        // Parts after the first missing one are still added to the path.
        if (!checking) continue;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            // Errors other than ENOENT, such as EACCES, refuse the path.
            if (errno != ENOENT) return false;
            checking = false;
        } else if (S_ISLNK(info.st_mode)) {
            std::string target = resolved(path);
            // A link to nothing fails realpath and is refused like a link that leads out.
            if (target.empty() || !isInside(target, root)) return false;
        }
    }
    *hostPath = path;
    return true;
}

bool rewriteFileInPlace(const std::string& hostPath, const uint8_t* data, size_t size) {
    struct stat before;
    // Recorded before the open, since O_CREAT would make the file exist.
    bool existed = ::stat(hostPath.c_str(), &before) == 0;
    // No O_TRUNC: the old bytes remain until overwritten. O_NONBLOCK keeps the open of a FIFO from
    // waiting.
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return false;

    struct stat info;
    // A non-regular file is refused before any byte is written.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && writeAll(fd, data, size);
    // Old 100 bytes and new 60 cut the file to 60; old 40 and new 60 need no cut, since the write
    // extends it.
    if (ok && info.st_size > static_cast<off_t>(size))
        ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok) ok = ::fdatasync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    // Only a newly created file adds an entry, so only then is the folder synced.
    if (ok && !existed) syncFolderOf(hostPath);
    return ok;
}

bool replaceFile(const std::string& path, const void* data, size_t size, std::string* error) {
    std::string target, tempPath;
    if (!replaceableTarget(path, &target, error)) return false;
    int fd = createBeside(target, &tempPath);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, static_cast<const uint8_t*>(data), size) && ::fsync(fd) == 0;
    // Kept before close can change errno.
    int failure = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    // Checked again just before the rename, which would replace a folder's or device's name too.
    std::string ignored;
    if (ok && !replaceableTarget(target, &ignored, error)) {
        ::unlink(tempPath.c_str());
        return false;
    }
    if (ok && ::rename(tempPath.c_str(), target.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(tempPath.c_str());
        *error = "cannot write " + path + ": " + std::strerror(failure ? failure : EIO);
        return false;
    }
    // The folder of the file actually replaced, which differs from `path`'s when `path` is a link.
    syncFolderOf(target);
    return true;
}

bool readInputFile(const std::string& path, std::string* text, std::string* reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    // Zeroed so that, if fstat fails, kindOf sees mode 0 and reports "not a regular file".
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
    // The buffer shrinks to the bytes actually read.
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
    // A line is measured without its '\n', so 1000 bytes pass and 1001 fail. A final newline ends
    // the loop without counting an empty line.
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

} // namespace platform
