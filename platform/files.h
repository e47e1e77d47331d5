// The storage card: "\Storage Card\..." paths map onto a folder the user chose, never outside it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr const char* kStorageCardPrefix = "\\Storage Card\\";

void setStorageCardFolder(const std::string& folder);
const std::string& storageCardFolder();

// Maps a storage-card path to a host path. Fails (returns false) for paths outside the card:
// another volume, "..", absolute parts, or symlinks that lead out of the folder.
bool mapStorageCardPath(const std::string& cardPath, std::string* hostPath);

// Rewrites a small file in place so that a cut at any moment leaves the old or the new bytes:
// open without truncating (create if missing), write at offset 0, cut to size, fdatasync.
bool rewriteFileInPlace(const std::string& hostPath, const uint8_t* data, size_t size);

// Puts `size` bytes at `path` without harming what is there: they go to a new file beside it
// (created exclusively, synced), renamed over `path` only when that is a regular file or missing
// (a link is followed to its file). A folder, device or FIFO is refused; a failure removes only
// the new file. False with a one-line reason.
bool replaceFile(const std::string& path, const void* data, size_t size, std::string* error);

// What a file named by the user (a script, a config) may hold: a little text.
constexpr size_t kMaxInputFileBytes = 1 << 20;
constexpr size_t kMaxInputLineBytes = 1000;

// Reads such a file whole: a regular file only, opened without blocking so a FIFO cannot hang the
// start, at most kMaxInputFileBytes, no line longer than kMaxInputLineBytes. False with the
// reason ("it is a folder", "line 3 is longer than ...") for the caller to put after the path.
bool readInputFile(const std::string& path, std::string* text, std::string* reason);

} // namespace platform
