// Starting other programs and keeping to a single running copy.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct Window;

// posix_spawn, no shell, no arguments; returns false when it could not be started.
bool launchProgram(const std::string& hostPath);

// Single instance: a lock file and a Unix socket (mode 0600) in the user's runtime folder, keyed
// by `key`. Returns true when this process is the first copy; false when another runs. Runs on
// the headless display take no part: always true, nothing claimed. So is a runtime folder that is
// not safely ours, said on stderr.
bool claimSingleInstance(const std::string& key);
// In a later copy: asks the copy that holds `key` to come to the front; false when it could not
// be reached.
bool raiseRunningInstance(const std::string& key);
// In the first copy: each request of a later copy is posted to `window` as `msg`.
void listenForRaiseRequests(Window* window, uint32_t msg);
void releaseSingleInstance();
// At a forced end: removes the socket without waiting for any thread or lock.
void abandonSingleInstance();

} // namespace platform
