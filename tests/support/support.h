// Shared test helpers: a fresh application state and platform for every test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/surfaces.h"

namespace testsupport {

// The manual clock the tests drive: put in for the loop (true) or taken out again, and moved by
// advanceClock, which delivers the timers that fell due.
void useManualClock(bool manual);
void advanceClock(uint32_t ms);

// A bitmap's record; all zero for none or one without a picture.
platform::BitmapRecord bitmapRecord(platform::Bitmap* bitmap);

// Resets the application state, the platform registries, the device map and the manual clock, and
// registers the memory device backend. A device still held open fails the calling test by name.
void freshState();
// A new empty folder under the test's temporary directory.
std::string makeTempDir(const std::string& prefix);

// How long a test waits for what it needs before it fails: far more than a loaded machine takes,
// as a passing test never waits it out.
constexpr uint32_t kPatienceMs = 30000;
constexpr std::chrono::milliseconds kPatience{kPatienceMs};
// Checks done() every few milliseconds until it holds or the patience runs out; whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience);

// Raw clients of a Unix socket server, to play the ones that misbehave.
// Connects, waiting for room in the server's queue or not (-1 when it is full).
int connectRaw(const std::string& path, bool waitForRoom = false);
// Whether the server has closed the connection by the deadline; what waits unread stays.
bool closedBy(int fd, std::chrono::steady_clock::time_point deadline);
// Sends requests and reads no answer until the server stops taking them (false if it never does).
bool floodUntilStuck(int fd);

} // namespace testsupport
