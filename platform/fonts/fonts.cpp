#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace platform {

namespace {

// One lookup at a time: each ends by handing fontconfig's state back.
std::mutex gLookup;

bool lookUp(const std::string& family, int weight, std::string* path, int* index) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight > 0 ? weight : 400));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* file = nullptr;
    bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (found) {
        *path = reinterpret_cast<const char*>(file);
        *index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, index);
    }
    FcPatternDestroy(match);
    return found;
}

} // namespace

bool findFontFile(const std::string& family, int weight, std::string* path, int* index) {
    std::lock_guard lock(gLookup);
    if (!FcInit()) return false;
    const bool found = lookUp(family, weight, path, index);
    // A face is looked up once and then read through FreeType alone: fontconfig's configuration
    // and its mapped caches (some 400 KB) would otherwise stay for the whole run. The next lookup
    // reads them again.
    FcFini();
    return found;
}

} // namespace platform
