// The storage card: "\Storage Card\..." paths map onto a folder the user chose, never outside it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace platform {

constexpr const char* kStorageCardPrefix = "\\Storage Card\\";

void setStorageCardFolder(const std::string& folder);
const std::string& storageCardFolder();

// Maps a storage-card path to a host path. Fails (returns false) for paths outside the card:
// another volume, "..", absolute parts, or symlinks that lead out of the folder. Only for handing
// a path to another program; this program's own opens go through openCardFile.
bool mapStorageCardPath(const std::string& cardPath, std::string* hostPath);

// A file descriptor that closes itself.
class OwnedFd {
  public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, for a caller that must know the close worked (a written file).
    bool close();

  private:
    int fd_;
};

// Opens a storage-card path relative to the card folder, so that the kernel refuses any way out
// while it opens: with openat2, links are followed only while they stay beneath the card; where
// openat2 is missing, no link on the card is followed at all. Null with errno set on failure.
OwnedFd openCardFile(const std::string& cardPath, int flags, mode_t mode = 0);

// Outside input (settings, wallpaper): opened without blocking, so a FIFO or device cannot hang
// the program, and kept only if it is a regular file; the descriptor then blocks as usual. On
// failure *why says what was wrong, for a message.
OwnedFd openCardInput(const std::string& cardPath, std::string* why);
// Up to `size` bytes from the start of such a file into buffer; the count read, or -1 with
// errno and *why set when it cannot be opened or read.
ssize_t readCardInput(const std::string& cardPath, void* buffer, size_t size, std::string* why);

// Rewrites a small card file in place so that a cut at any moment leaves the old or the new bytes:
// open without truncating (create if missing), write at offset 0, cut to size, sync. A file that
// grows (a new one above all) has its space recorded on the card before its entry points at it:
// on FAT, a cut in between then leaves at worst an empty file and an unused cluster, never an
// entry pointing at a cluster the table calls free. On failure *why says what went wrong.
bool rewriteCardFile(const std::string& cardPath, const uint8_t* data, size_t size,
                     std::string* why);

// Tests: walk the path one part at a time as on kernels without openat2.
void forceCardWalkForTests(bool walk);

// Every file this program writes (screenshots, LCD pictures, logs, reports, recordings) goes
// through here, so none can overwrite a disk, hang on a FIFO or be left half written. The target
// must be a regular file (a link is followed to one) or a new name; the bytes go to a new file
// beside it (created exclusively), and commit syncs that and renames it over the target, checked
// again just before. Until then the target is untouched; a file not committed is removed.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }
    // What settleOutputsNow does with the file when the process must end before its commit: a
    // log is put in place with what it holds so far; anything else is removed.
    enum class AtForcedEnd : uint8_t { remove, putInPlace };
    // False with a one-line reason ("cannot write PATH: it is a FIFO"). New files that a killed
    // run left beside the target are removed first. A new file gets `mode` (less the umask); a
    // secret gets 0600.
    bool open(const std::string& path, std::string* error,
              AtForcedEnd atForcedEnd = AtForcedEnd::remove, mode_t mode = 0666);
    bool isOpen() const { return static_cast<bool>(fd_); }
    // Each write is checked; the first failure (a full file system) is kept for commit and
    // makes every later append a no-op. False once anything failed.
    bool append(const void* data, size_t size);
    // The whole file in place, or false with the first failure's one-line reason.
    bool commit(std::string* error);
    // Removes the new file; the target stays as it was.
    void abandon();

  private:
    std::string path_, target_, temp_;
    OwnedFd fd_;
    size_t size_ = 0;
    int failure_ = 0;
};

// The ending that cannot wait for the threads that write (a second signal, the grace time):
// every output not yet committed is put in place or removed as it was opened to be. Any thread;
// waits on no writer.
void settleOutputsNow();

// Whether `path` could be written at all, checked before a run starts: the same refusals as
// OutputFile (another user's file in a sticky folder among them), and a new file can be made
// beside it. Nothing is opened at the target itself.
bool checkOutputTarget(const std::string& path, std::string* error);

// A whole file through OutputFile in one call.
bool replaceFile(const std::string& path, const void* data, size_t size, std::string* error,
                 mode_t mode = 0666);

// What a file named by the user (a script, a config) may hold: a little text.
constexpr size_t kMaxInputFileBytes = 1 << 20;
constexpr size_t kMaxInputLineBytes = 1000;

// Reads such a file whole: a regular file only, opened without blocking so a FIFO cannot hang the
// start, at most kMaxInputFileBytes, no line longer than kMaxInputLineBytes. False with the
// reason ("it is a folder", "line 3 is longer than ...") for the caller to put after the path.
bool readInputFile(const std::string& path, std::string* text, std::string* reason);

// The program's own modules (the NBD client, the display), kept out of a run until it needs
// them. Loads `fileName` from beside the program (a build tree) or from the install's module
// folder and returns what its extern "C" `entry` returns: a table whose first member is its
// uint32_t version, which must be `version` (a stray file of another build is refused). Null, with
// a one-line *error that names `what` and the file, when it is missing or cannot be loaded.
// Never unloaded: what it gives lives as long as the program. `global`: the module's libraries
// join the program's own symbols, as if linked in (a stand-in library preloaded for one of them
// then finds the rest).
const void* loadProgramModule(const char* what, const char* fileName, const char* entry,
                              uint32_t version, bool global, std::string* error);

} // namespace platform
