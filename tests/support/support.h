// Shared test helpers: a fresh application state and platform for every test.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// Resets the application state, the platform registries, the device map and the manual clock, and
// registers the memory device backend. A device still held open fails the calling test by name.
void freshState();
// A new empty folder under the test's temporary directory.
std::string makeTempDir(const std::string& prefix);

// Raw clients of a Unix socket server, to play the ones that misbehave.
// Connects, waiting for room in the server's queue or not (-1 when it is full).
int connectRaw(const std::string& path, bool waitForRoom = false);
// Whether the server has closed the connection by the deadline; what waits unread stays.
bool closedBy(int fd, std::chrono::steady_clock::time_point deadline);
// Sends requests and reads no answer until the server stops taking them (false if it never does).
bool floodUntilStuck(int fd);

} // namespace testsupport
