/*
 * Runs the picture checks of a script step, LCD or panel, against golden PNG files, and keeps
 * evidence pictures in an artifacts folder when a check fails. Each check follows the same path:
 * with the golden absent it waits out the step's time, then writes the golden (with
 * --update-goldens) or fails while keeping what was seen. Otherwise it reads the golden and any
 * mask, then polls until the comparison is within its limit or time runs out. On a mismatch it
 * rewrites a whole-picture golden when updating, or else keeps the actual, expected and diff
 * pictures and names them in the failure message. The folder is checked up front and only made
 * when something is first kept.
 */
#include "testbench/evidence.h"
#include "testbench/bench.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/screenshot.h"

namespace testbench {

namespace {

// The LCD's columns the panel never mirrors: a difference there is no fault of the panel.
constexpr int kFirstMirroredColumn = 2;
// A difference counted outside columns 2 to 312 is reported separately in expectLcd's message, as
// columns 0-1 and 313-339.
constexpr int kLastMirroredColumn = 312;

// The error from create_directories is not acted on by itself; success is judged by whether a
// folder is there afterwards, so a folder that already exists passes.
bool makeFolder(const std::string& folder, std::string* error) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (std::filesystem::is_directory(folder)) return true;
    *error = "cannot make the artifacts folder " + folder + ": " +
             (code ? code.message() : "it is not a folder");
    return false;
}

bool writeScreen(const std::string& path, const ScreenPicture& picture, std::string* error) {
    return platform::writePng(path, picture.pixels.data(), picture.width, picture.height,
                              picture.width * 4, error);
}

// Writes a picture into the folder and names it in *files; a failure is told on stderr.
template <class Write>
void keep(const std::string& folder, const std::string& path, Write write,
          std::vector<std::string>* files) {
    // Failures are only logged, never returned, so a picture that cannot be written changes
    // nothing but the files list.
    if (folder.empty()) return; // a run that keeps no evidence (a test's)
    std::string error;
    if (makeFolder(folder, &error) && write(&error)) {
        files->push_back(path);
        return;
    }
    platform::logLine("%s", error.c_str());
}

// A golden that is not there is taken from what is seen once the step's time has passed, as a
// differing one is: the state the check will wait for next time.
bool goldenMissing(const ScriptStep& step) {
    // Any stat error other than ENOENT counts as the golden being there, so the read that follows
    // reports the real problem.
    struct stat info {};
    if (::stat(step.path.c_str(), &info) == 0 || errno != ENOENT) return false;
    // A condition that is never true makes waitFor run out the whole step time before the picture
    // is taken.
    waitFor([] { return false; }, step.ms);
    return true;
}

CompareArea areaOf(const ScriptStep& step) {
    CompareArea area;
    area.x = step.x;
    area.y = step.y;
    area.width = step.width;
    area.height = step.height;
    area.maxDiff = step.maxDiff;
    area.percent = step.maxDiffPercent;
    return area;
}

// Without a mask this succeeds and leaves the area's box in use; a mask must be exactly the
// golden's size.
bool readMask(const ScriptStep& step, int width, int height, CompareArea* area,
              std::string* message) {
    if (step.mask.empty()) return true;
    if (!readMonoPicture(step.mask, &area->mask, message)) return false;
    if (area->mask.width == width && area->mask.height == height) return true;
    *message = "the mask " + step.mask + " is " + std::to_string(area->mask.width) + " x " +
               std::to_string(area->mask.height) + ", the picture " + std::to_string(width) +
               " x " + std::to_string(height);
    return false;
}

// What the pictures in the artifacts folder are, for the end of a failure message.
std::string named(const std::vector<std::string>& files, const std::vector<const char*>& roles) {
    // Files and roles are paired by position, stopping at the shorter list: files {a, b} with
    // roles {actual, expected, diff} give " (actual a, expected b)". Empty files give an empty
    // string.
    std::string text;
    for (size_t i = 0; i < files.size() && i < roles.size(); ++i)
        text += std::string(text.empty() ? " (" : ", ") + roles[i] + " " + files[i];
    return text.empty() ? text : text + ")";
}

// A golden that is not there: written from what is seen with --update-goldens, else the step
// fails naming the picture of what was seen.
template <class Picture, class Write>
bool missingGolden(Evidence& evidence, const ScriptStep& step, const Picture& actual, Write write,
                   const char* what, std::string* message, std::vector<std::string>* files) {
    // With --update-goldens, what was seen becomes the golden and the step passes; a write failure
    // fails it with the writer's error.
    std::string error;
    if (evidence.updateGoldens) {
        if (!write(step.path, actual, &error)) {
            *message = error;
            return false;
        }
        evidence.goldensWritten.push_back(step.path);
        return true;
    }
    const std::string path = evidencePath(evidence, step, "actual");
    keep(
        evidence.folder, path, [&](std::string* e) { return write(path, actual, e); }, files);
    *message = "the golden " + step.path + " is missing; " + what +
               (files->empty() ? " could not be kept" : " seen is in " + path) +
               " (--update-goldens writes it)";
    return false;
}

} // namespace

// An explicit --artifacts wins; otherwise the folder sits beside the report (or the HTML report),
// e.g. "out/run.xml" gives "out/run-artifacts"; with neither, a fixed name is used.
std::string artifactsFolder(const std::string& artifacts, const std::string& report,
                            const std::string& htmlReport) {
    if (!artifacts.empty()) return artifacts;
    const std::string& beside = !report.empty() ? report : htmlReport;
    if (beside.empty()) return "frontpanel-artifacts";
    const std::filesystem::path path(beside);
    return (path.parent_path() / (path.stem().string() + "-artifacts")).string();
}

// Walks from the folder up through its parents. Parts not there are skipped, and the first part
// that exists decides: a folder passes, anything else fails. If no part exists up to the root, it
// passes too.
bool checkArtifactsFolder(const std::string& folder, std::string* error) {
    // Made with its parents only when a step fails; what is there already must be folders.
    for (std::filesystem::path part(folder); !part.empty(); part = part.parent_path()) {
        std::error_code code;
        const auto status = std::filesystem::status(part, code);
        if (status.type() == std::filesystem::file_type::not_found) {
            if (part == part.parent_path()) break;
            continue;
        }
        if (std::filesystem::is_directory(status)) return true;
        *error = "--artifacts " + folder + ": " + part.string() + " is not a folder";
        return false;
    }
    return true;
}

std::string evidencePath(const Evidence& evidence, const ScriptStep& step, const char* what) {
    const std::string stem = std::filesystem::path(step.file).stem().string();
    return evidence.folder + "/" + (stem.empty() ? "" : stem + "-") + "line" +
           std::to_string(step.line) + "-" + what + ".png";
}

// The LCD picture is optional. The panel screenshot is skipped when copyScreen fails, as it does
// before the panel has been drawn.
void keepFailureEvidence(const Evidence& evidence, const ScriptStep& step, const MonoPicture* lcd,
                         std::vector<std::string>* files) {
    if (lcd) {
        const std::string path = evidencePath(evidence, step, "lcd");
        keep(
            evidence.folder, path, [&](std::string* e) { return writeMonoPng(path, *lcd, e); },
            files);
    }
    ScreenPicture screen;
    if (!platform::copyScreen(&screen.pixels, &screen.width, &screen.height)) return;
    const std::string path = evidencePath(evidence, step, "panel");
    keep(
        evidence.folder, path, [&](std::string* e) { return writeScreen(path, screen, e); }, files);
}

namespace {

// A picture check that differed keeps the golden and the marked differences beside what it saw.
void keepExpectedAndDiff(const Evidence& evidence, const ScriptStep& step,
                         const std::function<bool(const std::string&, std::string*)>& writeExpected,
                         const ScreenPicture& marks, std::vector<std::string>* files) {
    const std::string expectedPath = evidencePath(evidence, step, "expected");
    const std::string diffPath = evidencePath(evidence, step, "diff");
    keep(
        evidence.folder, expectedPath,
        [&](std::string* e) { return writeExpected(expectedPath, e); }, files);
    keep(
        evidence.folder, diffPath, [&](std::string* e) { return writeScreen(diffPath, marks, e); },
        files);
}

} // namespace

// The LCD picture is taken afresh on each poll, and a size mismatch keeps the poll waiting instead
// of comparing.
bool expectLcd(Evidence& evidence, const ScriptStep& step, const ScriptProbes& probes,
               std::string* message, std::vector<std::string>* files) {
    if (goldenMissing(step))
        return missingGolden(evidence, step, probes.lcdPicture(), writeMonoPng, "the LCD", message,
                             files);
    MonoPicture expected, actual;
    if (!readMonoPicture(step.path, &expected, message)) return false;
    CompareArea area = areaOf(step);
    if (!readMask(step, expected.width, expected.height, &area, message)) return false;
    auto sameSize = [&] {
        return actual.width == expected.width && actual.height == expected.height;
    };
    PictureDiff diff;
    const bool same = waitFor(
        [&] {
            actual = probes.lcdPicture();
            if (!sameSize()) return false;
            diff = compareMono(expected, actual, area, kFirstMirroredColumn, kLastMirroredColumn);
            return diff.within();
        },
        step.ms);
    if (same) return true;
    // The golden is rewritten only by a whole-picture check: same size, no area box and no mask. A
    // partial check cannot say what the rest of the golden should be.
    if (evidence.updateGoldens && sameSize() && !step.width && step.mask.empty()) {
        if (!writeMonoPng(step.path, actual, message)) return false;
        evidence.goldensWritten.push_back(step.path);
        return true;
    }
    const std::string actualPath = evidencePath(evidence, step, "actual");
    keep(
        evidence.folder, actualPath,
        [&](std::string* e) { return writeMonoPng(actualPath, actual, e); }, files);
    if (!sameSize()) {
        *message = "expected the LCD as " + step.path + " (" + std::to_string(expected.width) +
                   " x " + std::to_string(expected.height) + "), seen a " +
                   std::to_string(actual.width) + " x " + std::to_string(actual.height) + " LCD" +
                   named(*files, {"actual"});
        return false;
    }
    keepExpectedAndDiff(
        evidence, step,
        [&](const std::string& path, std::string* e) { return writeMonoPng(path, expected, e); },
        monoDiff(expected, actual, area), files);
    *message = "expected the LCD as " + step.path + ", seen " + describeDiff(diff, "dots") +
               named(*files, {"actual", "expected", "diff"});
    // When every difference lies outside the mirrored columns, the message says "all", which
    // points away from the panel.
    if (diff.outsideColumns > 0)
        *message +=
            (diff.outsideColumns == diff.differ ? std::string("; all")
                                                : "; " + std::to_string(diff.outsideColumns)) +
            " in columns the panel never mirrors (0-1, 313-339)";
    return false;
}

bool expectScreen(Evidence& evidence, const ScriptStep& step, std::string* message,
                  std::vector<std::string>* files) {
    // actual stays empty until copyScreen succeeds, and copyScreen fails while the panel has not
    // yet been drawn.
    ScreenPicture actual;
    auto seen = [&] { return platform::copyScreen(&actual.pixels, &actual.width, &actual.height); };
    if (goldenMissing(step)) {
        if (!seen()) {
            *message = "the golden " + step.path + " is missing and the panel has not been drawn";
            return false;
        }
        return missingGolden(evidence, step, actual, writeScreen, "the panel", message, files);
    }
    ScreenPicture expected;
    if (!readScreenPicture(step.path, &expected, message)) return false;
    CompareArea area = areaOf(step);
    if (!readMask(step, expected.width, expected.height, &area, message)) return false;
    auto sameSize = [&] {
        return actual.width == expected.width && actual.height == expected.height;
    };
    PictureDiff diff;
    const bool same = waitFor(
        [&] {
            if (!seen() || !sameSize()) return false;
            diff = compareScreen(expected, actual, area);
            return diff.within();
        },
        step.ms);
    if (same) return true;
    // Empty pixels after the wait mean no poll ever got a screen, which is told apart from a real
    // mismatch.
    if (actual.pixels.empty()) {
        *message = "expected the panel as " + step.path + ", but it has not been drawn";
        return false;
    }
    if (evidence.updateGoldens && sameSize() && !step.width && step.mask.empty()) {
        if (!writeScreen(step.path, actual, message)) return false;
        evidence.goldensWritten.push_back(step.path);
        return true;
    }
    const std::string actualPath = evidencePath(evidence, step, "actual");
    keep(
        evidence.folder, actualPath,
        [&](std::string* e) { return writeScreen(actualPath, actual, e); }, files);
    if (!sameSize()) {
        *message = "expected the panel as " + step.path + " (" + std::to_string(expected.width) +
                   " x " + std::to_string(expected.height) + "), seen " +
                   std::to_string(actual.width) + " x " + std::to_string(actual.height) +
                   named(*files, {"actual"});
        return false;
    }
    keepExpectedAndDiff(
        evidence, step,
        [&](const std::string& path, std::string* e) { return writeScreen(path, expected, e); },
        screenDiff(expected, actual, area), files);
    *message = "expected the panel as " + step.path + ", seen " + describeDiff(diff, "pixels") +
               named(*files, {"actual", "expected", "diff"});
    return false;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> readEvidence(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace testbench
