/*
 * Finds one of the program's own shared modules, loads it with dlopen and returns the table its
 * entry function gives, once the table's first uint32_t matches the expected version. The
 * candidate paths come from where the running program lies, and the first one that exists decides
 * success or failure.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files.h"

namespace platform {

namespace {

// The folder of the running program: the build tree keeps a module beside it, an install under
// FRONTPANEL_MODULE_DIR (relative to the prefix the program's folder sits in, or absolute).
std::vector<std::string> moduleCandidates(const char* fileName) {
    std::error_code ignored;
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
    // Appending an absolute FRONTPANEL_MODULE_DIR replaces the folder outright; a relative one
    // such as lib/frontpanel turns /usr/bin/.. into /usr/lib/frontpanel after normalising.
    return {folder / fileName,
            (folder / ".." / FRONTPANEL_MODULE_DIR / fileName).lexically_normal()};
}

} // namespace

const void* loadProgramModule(const char* what, const char* fileName, const char* entry,
                              uint32_t version, bool global, std::string* error) {
    std::string looked;
    for (const std::string& path : moduleCandidates(fileName)) {
        // A missing file is only noted for the message; a file that exists but cannot be used ends
        // the search there.
        if (::access(path.c_str(), F_OK) != 0) {
            looked += (looked.empty() ? "" : ", ") + path;
            continue;
        }
        void* module = ::dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
        auto table = module ? reinterpret_cast<const void* (*)()>(::dlsym(module, entry)) : nullptr;
        const void* loaded = table ? table() : nullptr;
        uint32_t found = 0;
        if (loaded) std::memcpy(&found, loaded, sizeof found);
        if (loaded && found == version) return loaded;
        // dlerror is consulted only when dlopen failed; a missing entry, a null table or another
        // version all get the reinstall message.
        const char* why = module ? nullptr : ::dlerror();
        *error = std::string(what) + " " + path + " cannot be loaded: " +
                 (why ? why : "it is not this frontpanel's (reinstall the package)");
        if (module) ::dlclose(module);
        return nullptr;
    }
    *error = std::string(what) + " " + fileName + " is not installed (looked for " + looked + ")";
    return nullptr;
}

} // namespace platform
