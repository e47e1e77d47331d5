// Shared test helpers: a fresh application state and platform for every test.
#pragma once

#include <string>

namespace testsupport {

// Resets the application state, the platform registries, the device map and the manual clock, and
// registers the memory device backend. A device still held open fails the calling test by name.
void freshState();
// A new empty folder under the test's temporary directory.
std::string makeTempDir(const std::string& prefix);

} // namespace testsupport
