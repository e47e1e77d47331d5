#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/startup.h"
#include "cli/keyboard.h"
#include "core/state.h"
#include "core/wire.h"
#include "panel/artwork.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/screenshot.h"
#include "platform/serve.h"
#include "platform/signals.h"
#include "resources/resources.h"
#include "sim/sim.h"
#include "testbench/bench.h"
#include "testbench/packet_log.h"
#include "testbench/script.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::vector<std::string> devices;
    std::string storageCard;
    bool headless = false;
    std::string script;
    std::vector<std::string> defines;
    bool json = false;
    std::string screenshot;
    bool fullscreen = false;
    bool integerScale = false;
    int scale = 0;
    bool verbose = false;
    bool showOnStart = false;
    bool quiet = false;
    bool listKeys = false;
    std::string packetLog;
    std::string clock;
    std::string report;
    std::string htmlReport;
    std::string artifacts;
    bool updateGoldens = false;
    std::string record;
    std::string simControl;
    std::string commandLine; // for the HTML report's summary
    std::string time = "real";
    std::string serve;
    std::string serveToken;
    bool serveControl = false;
};

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string joined(const std::vector<std::string>& words, const char* between) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
    return text;
}

// "DSK1:=sim", as messages show targets.
std::string mappedDevices() {
    std::vector<std::string> mapped;
    for (const auto& [name, target] : platform::deviceMap())
        mapped.push_back(name + "=" + platform::shownTarget(target));
    return joined(mapped, ", ");
}

std::string homeFolder() {
    return envOr("HOME", "/");
}

std::string defaultConfigPath() {
    return envOr("XDG_CONFIG_HOME", homeFolder() + "/.config") + "/frontpanel/frontpanel.ini";
}

std::string defaultStorageCard() {
    return envOr("XDG_DATA_HOME", homeFolder() + "/.local/share") + "/frontpanel/storage-card";
}

// Splits "DSKn:=TARGET"; the name must be one the link looks for.
bool parseDeviceOption(const std::string& text, std::string* name, std::string* target,
                       std::string* error) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 >= text.size()) {
        *error =
            "--device wants NAME=TARGET, e.g. DSK1:=sim, got '" + platform::shownTarget(text) + "'";
        return false;
    }
    *name = text.substr(0, eq);
    *target = text.substr(eq + 1);
    for (const char* known : kLinkDeviceNames)
        if (*name == known) return true;
    *error =
        "--device name must be one of DSK1: to DSK5:, got '" + platform::printable(*name) + "'";
    return false;
}

// A fresh default card gets the default wallpaper so the wallpaper view has a picture. It is
// seeded beside its place and renamed into it whole: a copy started at the same moment finds no
// card, or a seeded one, never a folder still waiting for its wallpaper.
bool prepareDefaultCard(const std::string& folder, std::string* error) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    const fs::path place(folder);
    fs::create_directories(place.parent_path(), ec);
    std::string seeded = (place.parent_path() / ("." + place.filename().string() + ".XXXXXX"));
    if (ec || !::mkdtemp(seeded.data())) {
        *error = "cannot create the storage card folder " + folder + ": " +
                 (ec ? ec.message() : std::strerror(errno));
        return false;
    }
    size_t size = 0;
    const uint8_t* data = defaultWallpaperFile(&size);
    // A wallpaper that cannot be written is told when it is loaded, as a missing one is.
    std::string ignored;
    if (size > 0) platform::replaceFile(seeded + "/" + kWallpaperFileName, data, size, &ignored);
    platform::releaseEmbeddedPages(data, size);
    if (::rename(seeded.c_str(), folder.c_str()) == 0) return true;
    const int why = errno;
    fs::remove_all(seeded, ec);
    // Another copy put its card in place first.
    if (fs::is_directory(folder, ec)) return true;
    *error = "cannot create the storage card folder " + folder + ": " + std::strerror(why);
    return false;
}

// The options as far as they were read, for the run's whole length; a fatal error at start
// looks at them.
const Options* gStartOptions = nullptr;
// The desktop entry's name, which the user started.
constexpr const char* kStartupErrorCaption = "Front Panel";

// Started from a desktop's menu nobody reads stderr: there the message is shown in a box too.
// Never for scripts or headless runs, nor where stderr is a terminal.
bool startedFromDesktop() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return ((x11 && *x11) || (wayland && *wayland)) && !::isatty(STDERR_FILENO) && gStartOptions &&
           !gStartOptions->headless && gStartOptions->script.empty();
}

int fail(const std::string& message) {
    platform::logLine("%s", message.c_str());
    if (startedFromDesktop()) platform::showStartupMessageBox(message, kStartupErrorCaption);
    return 2;
}

constexpr const char* kFallbackScreenshot = "frontpanel.png";

// Written by hand to fit 80 columns; the defaults name the variables they follow.
constexpr const char* kHelpText = R"(Usage: frontpanel [OPTIONS]
A virtual front panel for a car audio head unit: mirrors the MCU's panel LCD and
sends the touched keys to it through a mailbox block device.

  --device NAME=TARGET  Map a mailbox device, DSK1: to DSK5: (repeatable).
                        TARGET is sim, sim:v2, a block device or image file,
                        nbd://HOST[:PORT]/EXPORT or
                        nbd+unix:///EXPORT?socket=PATH. Default: DSK1:=sim
  --storage-card DIR    Folder that stands in for the storage card. Default:
                        $XDG_DATA_HOME/frontpanel/storage-card
  --headless            No window: scripts, screenshots, servers
  --script FILE         Run the input script in FILE ('-': lines from standard
                        input, one answer line each on standard output)
  --define NAME=VALUE   ${NAME} in the script's lines is VALUE, whatever the
                        script sets it to (repeatable)
  --json                With --script -: one JSON request a line, one JSON
                        answer a line (script words and packet, event, LCD and
                        state queries)
  --screenshot FILE     PNG of the panel when the script ends, or at exit
  --fullscreen          Fill the screen (head unit display)
  --integer-scale       Scale the panel in whole steps only
  --scale N             Open the window N times the panel's size, 1 to 8.
                        Default: from the screen's DPI (2 at 192 dpi)
  --show-on-start       Show the panel at once instead of waiting for the MCU
  --config FILE         Read options from an INI file (the long option names as
                        keys). Default, when present:
                        $XDG_CONFIG_HOME/frontpanel/frontpanel.ini
  --verbose             Detail lines on stderr: dropped packets, each packet and
                        MCU event (as --packet-log), settings saved
  --quiet               No warnings on stderr (device problems, link lost,
                        settings not saved)
  --list-keys           List the key names scripts use and their keyboard keys,
                        and exit
  --packet-log FILE     Write every packet sent and MCU event read to FILE, one
                        line each: milliseconds since start, bytes, meaning
  --clock "YYYY-MM-DD HH:MM"
                        Show this fixed time in the clock line (repeatable
                        screenshots)
  --report FILE         Write a JUnit XML report of the script's expectations
  --html-report FILE    Write the script's run as one self-contained HTML page:
                        steps, packets, events, LCD pictures, the failure
  --artifacts DIR       Where a failed step's pictures go. Default: beside the
                        report (REPORT-artifacts), or ./frontpanel-artifacts
  --update-goldens      expect-lcd and expect-screen write missing or differing
                        golden pictures (listed on stderr) instead of failing
  --record FILE         Write this session's touches to FILE as a script
  --sim-control SOCKET  The simulator plugin's control socket (its control=
                        setting), for mcu and lcd-load lines over NBD
  --time real|virtual   The clock of the run. virtual: simulated time that
                        jumps ahead whenever the panel, the link and the script
                        all wait, so runs repeat exactly and finish many times
                        faster; needs --headless, --script and the built-in
                        simulator, or the simulator plugin with --sim-control.
                        Default: real
  --serve [ADDR:]PORT   Show the panel on a web page at http://ADDR:PORT/
                        (a bare port: 127.0.0.1; port 0: a free one, told)
  --serve-token FILE    The token a viewer's page must give (made, mode 0600,
                        when FILE is missing); needed for any address but
                        loopback
  --serve-control       Let viewers press the panel (default: view-only)
  -h, --help            This text
  --version             The version

$XDG_CONFIG_HOME defaults to ~/.config, $XDG_DATA_HOME to ~/.local/share.

Keys while the built-in simulator runs: Left/Right turn the MCU's rotary knob
one step, S shows the panel, H hides it, V switches the view. F12 writes a
screenshot, frontpanel-<time>.png in the current folder, and prints its path.
F11 switches the window to full screen and back. The panel's own keys have
keyboard keys too (P, 1 to 6, Up/Down for VOL, ...): --list-keys lists them.

Script lines (a failed step ends the run with exit code 1):
)";

// The config file: KEY = VALUE lines, '#' and ';' comments, [SECTION] headers accepted as
// grouping only. Each key's line is kept, so an error can name it.
class IniConfig : public CLI::Config {
  public:
    std::string to_config(const CLI::App*, bool, bool, std::string) const override { return {}; }
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override;
    // ":LINE" of the key's first line, to follow the file's name in a message.
    std::string lineOf(const std::string& key) const {
        auto it = lines_.find(key);
        return it == lines_.end() ? "" : ":" + std::to_string(it->second);
    }
    // The longest of the file's keys that the text names, or "".
    std::string keyNamedIn(const std::string& text) const {
        std::string found;
        for (const auto& [key, line] : lines_)
            if (key.size() > found.size() && text.find(key) != std::string::npos) found = key;
        return found;
    }

  private:
    mutable std::map<std::string, int> lines_;
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<CLI::ConfigItem> IniConfig::from_config(std::istream& input) const {
    std::vector<CLI::ConfigItem> items;
    std::string raw;
    for (int number = 1; std::getline(input, raw); number++) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string at = ":" + std::to_string(number) + ": ";
        if (line[0] == '[') {
            if (line.back() != ']') throw CLI::ConfigError(at + "a section header ends with ']'");
            continue;
        }
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? "" : trimmed(line.substr(0, eq));
        if (key.empty())
            throw CLI::ConfigError(at + "expected KEY = VALUE, got '" +
                                   platform::shownTarget(line.substr(0, 40)) + "'");
        std::string value = trimmed(line.substr(eq + 1));
        // A NUL would cut short every message that quotes the value, other controls garble it.
        const auto control = std::find_if(line.begin(), line.end(), [](unsigned char c) {
            return (c < 0x20 && c != '\t') || c == 0x7F;
        });
        if (control != line.end())
            throw CLI::ConfigError(at + "a control character (" +
                                   platform::printable(std::string(1, *control)) +
                                   ") is not allowed in '" + platform::printable(key) + "'");
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        lines_.emplace(key, number);
        items.push_back(CLI::ConfigItem{{}, key, {value}});
    }
    return items;
}

// --screenshot without a script, or the fallback's own picture when nothing asked for one; a
// script writes --screenshot itself when it ends.
bool writeExitScreenshot(const Options& options, bool scriptRan) {
    std::string path = scriptRan ? "" : options.screenshot;
    const bool headlessByFallback = !options.headless && platform::displayIsHeadless();
    // The fallback's own picture was asked for by nobody: it decides nothing about the run.
    const bool asked = !options.screenshot.empty();
    if (!asked && headlessByFallback) path = kFallbackScreenshot;
    std::string error;
    if (path.empty() || platform::writeScreenshot(path, &error)) return true;
    platform::logLine("%s", error.c_str());
    return !asked;
}

// The config file named by --config, or the default one when present. Read by the bounded reader,
// not by CLI11, so a FIFO, a device or a huge file named here cannot hang or swamp the start.
// False with the message in *text.
bool readConfigFile(std::string* path, std::string* text) {
    struct stat info;
    if (path->empty()) {
        *path = defaultConfigPath();
        if (::lstat(path->c_str(), &info) != 0 && errno == ENOENT) return true;
    }
    std::string reason;
    if (platform::readInputFile(*path, text, &reason)) return true;
    *text = "cannot read the config file " + *path + ": " + reason;
    return false;
}

// What tells one build from another: a fitter's first question about an installed panel.
std::string versionText() {
    std::string drivers;
    for (const std::string& name : platform::sdlVideoDrivers())
        drivers += (drivers.empty() ? "" : ", ") + name;
    return std::string("frontpanel " FRONTPANEL_VERSION "\nNBD support: ") +
           (FRONTPANEL_NBD ? "yes" : "no (built with FRONTPANEL_NBD=OFF)") +
           "\nSDL video drivers: " + (drivers.empty() ? "none" : drivers) +
           "\narchitecture: " FRONTPANEL_ARCH;
}

// The option a mistyped one was meant to be: one edit, the start of just one name, or two edits.
std::string closeOption(const CLI::App& app, const std::string& typed) {
    std::string best;
    size_t bestDistance = 3;
    int startsOf = 0;
    std::string started;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            const std::string known = "--" + name;
            if (typed.size() > 3 && known.starts_with(typed)) {
                started = known;
                startsOf++;
            }
            const size_t distance = platform::editDistance(typed, known);
            if (distance < bestDistance) best = known, bestDistance = distance;
        }
    }
    // The one name it starts ("--sim") tells more than two edits to another ("--time").
    if (startsOf == 1 && bestDistance > 1) return started;
    return best;
}

// One line for a wrong command line: the option named, a close one offered, --help pointed to.
std::string optionError(const CLI::App& app, const CLI::ParseError& e) {
    std::string line = e.what();
    const std::vector<std::string> extras = app.remaining();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && !extras.empty()) {
        auto option = std::find_if(extras.begin(), extras.end(),
                                   [](const std::string& arg) { return arg.starts_with('-'); });
        if (option == extras.end()) {
            line = "unexpected argument '" + extras.front() + "'";
        } else {
            const std::string typed = option->substr(0, option->find('='));
            line = "unknown option '" + typed + "'";
            const std::string close = closeOption(app, typed);
            if (!close.empty()) line += " (did you mean " + close + "?)";
        }
    }
    return platform::printable(line) + "; see frontpanel --help";
}

// A value the config file gives that its option refuses: named by the key's line. The message
// names the option; the longest key it names is the one (a key may be part of another's name).
std::string configValueError(const IniConfig& ini, const std::string& file,
                             const std::string& what) {
    return file + ini.lineOf(ini.keyNamedIn(what)) + ": " + platform::printable(what);
}

// An empty value would read as an option not given: the default card, no report, a script that
// never ends. Refused where it is given.
const CLI::Validator kNotEmpty(
    [](const std::string& value) -> std::string {
        return value.empty() ? "an empty value is not allowed" : "";
    },
    "");

// Parses the command line and the config file. A value means the program ends here: 0 after
// --help or --version, 2 after a wrong option or config file (one line on stderr).
std::optional<int> parseOptions(int argc, char** argv, Options* options) {
    CLI::App app{"", "frontpanel"};
    bool help = false;
    app.set_help_flag();
    app.add_flag_callback("-h,--help",
                          [&help] {
                              help = true;
                              throw CLI::Success();
                          })
        ->trigger_on_parse();
    app.set_version_flag("--version", versionText);
    std::string configPath;
    app.add_option("--config", configPath)->check(kNotEmpty);
    auto ini = std::make_shared<IniConfig>();
    app.config_formatter(ini);
    app.allow_config_extras(CLI::config_extras_mode::error);
    app.add_option("--device", options->devices)->check(kNotEmpty);
    app.add_option("--storage-card", options->storageCard)->check(kNotEmpty);
    app.add_flag("--headless", options->headless);
    app.add_option("--script", options->script)->check(kNotEmpty);
    app.add_option("--define", options->defines)->check(kNotEmpty);
    app.add_flag("--json", options->json);
    app.add_option("--screenshot", options->screenshot)->check(kNotEmpty);
    app.add_flag("--fullscreen", options->fullscreen);
    app.add_flag("--show-on-start", options->showOnStart);
    app.add_flag("--integer-scale", options->integerScale);
    app.add_option("--scale", options->scale)->check(CLI::Range(1, 8));
    app.add_flag("--quiet", options->quiet)->excludes(app.add_flag("--verbose", options->verbose));
    app.add_flag("--list-keys", options->listKeys);
    app.add_option("--packet-log", options->packetLog)->check(kNotEmpty);
    app.add_option("--clock", options->clock)->check(kNotEmpty);
    app.add_option("--report", options->report)->check(kNotEmpty);
    app.add_option("--html-report", options->htmlReport)->check(kNotEmpty);
    app.add_option("--artifacts", options->artifacts)->check(kNotEmpty);
    app.add_flag("--update-goldens", options->updateGoldens);
    app.add_option("--record", options->record)->check(kNotEmpty);
    app.add_option("--sim-control", options->simControl)->check(kNotEmpty);
    app.add_option("--time", options->time)->check(CLI::IsMember({"real", "virtual"}));
    app.add_option("--serve", options->serve);
    app.add_option("--serve-token", options->serveToken);
    app.add_flag("--serve-control", options->serveControl);
    bool readingConfig = false;
    try {
        app.parse(argc, argv);
        std::string text;
        if (!readConfigFile(&configPath, &text)) return fail(platform::printable(text));
        std::istringstream stream(text);
        readingConfig = true;
        app.parse_from_stream(stream);
    } catch (const CLI::Success& e) { // --help, --version
        if (!help) return app.exit(e);
        std::printf("%s%s\n", kHelpText, testbench::kScriptHelp);
        return 0;
    } catch (const CLI::ConfigError& e) {
        const std::string file = platform::printable(configPath);
        constexpr std::string_view kExtra = "INI was not able to parse ";
        const std::string what = e.what();
        if (!what.starts_with(kExtra)) return fail(file + what);
        const std::string key = what.substr(kExtra.size());
        return fail(file + ini->lineOf(key) + ": unknown key '" + platform::printable(key) + "'");
    } catch (const CLI::ParseError& e) { // may quote an argument, an NBD address among them
        if (readingConfig)
            return fail(platform::shownTarget(
                configValueError(*ini, platform::printable(configPath), e.what())));
        return fail(platform::shownTarget(optionError(app, e)));
    }
    return std::nullopt;
}

// Maps the given devices (DSK1:=sim when none is given) and notes the first simulator among
// them, which plays the MCU's own controls for the keys and the scripts' mcu lines.
bool mapDevices(const std::vector<std::string>& devices, std::string* error) {
    platform::registerDeviceBackend(sim::simDeviceBackend());
    platform::clearDeviceMap();
    std::map<std::string, std::string> mapped;
    for (const std::string& text : devices) {
        std::string name, target;
        if (!parseDeviceOption(text, &name, &target, error)) return false;
        if (mapped.count(name)) {
            *error = "--device " + name + " is given twice";
            return false;
        }
        mapped[name] = target;
    }
    if (mapped.empty()) mapped["DSK1:"] = "sim";
    for (const auto& [name, target] : mapped)
        if (!platform::mapDevice(name, target, error)) return false;
    for (const auto& [name, target] : mapped) {
        if (sim::Simulator* simulator = sim::simulatorFor(target)) {
            testbench::setSimulator(simulator);
            break;
        }
    }
    return true;
}

bool prepareStorageCard(const std::string& chosen, std::string* error) {
    if (chosen.empty()) {
        const std::string card = defaultStorageCard();
        platform::setStorageCardFolder(card);
        return prepareDefaultCard(card, error);
    }
    std::error_code ec;
    if (!fs::is_directory(chosen, ec)) {
        *error = "--storage-card " + chosen + " is not a folder";
        return false;
    }
    platform::setStorageCardFolder(chosen);
    return true;
}

// A window where there is a screen; otherwise headless, said in one line. False only when not
// even headless starts.
bool selectDisplays(const Options& options, std::string* error) {
    platform::DisplayOptions display;
    display.fullscreen = options.fullscreen;
    display.integerScale = options.integerScale;
    display.scale = options.scale;
    display.startShown = options.showOnStart;
    display.shortcut = keyboardShortcut;
    display.keyReleased = keyboardKeyReleased;
    display.restoreRequested = askSimulatorToShow;
    display.displayLost = endForLostDisplay;
    display.messagesOnStderr = !options.script.empty();
    display.touchObserved = testbench::recordTouch;
    if (!options.serve.empty()) display.frameObserved = platform::serveFrame;
    // Headless by fallback keeps a picture of the panel when nothing else asked for one.
    if (options.screenshot.empty())
        display.fallbackNote = std::string(kFallbackScreenshot) + " is written at exit (Ctrl+C)";
    if (!options.headless) {
        if (platform::selectDisplay("sdl", display, error)) return true;
        // A head unit's panel on no screen would tell its service all is well over a black one.
        if (options.fullscreen) {
            *error = "--fullscreen needs a display: " + *error;
            return false;
        }
        // No screen to open (a server, a CI box): carry on headless so the panel still runs.
        std::string line = "no display (" + *error + "); running headless";
        if (!display.fallbackNote.empty()) line += ", " + display.fallbackNote;
        platform::logLine("%s", line.c_str());
    }
    return platform::selectDisplay("headless", display, error);
}

bool scriptVariables(const Options& options, testbench::ScriptVariables* variables,
                     std::string* error) {
    for (const std::string& define : options.defines)
        if (!testbench::defineVariable(define, variables, error)) return false;
    return true;
}

// The script runs beside the panel; the run fails (1) when a script step or the closing
// screenshot failed, and ends with kExitScriptCut when it was ended before the script was done.
void beginScriptRun(const Options& options, const std::vector<testbench::ScriptStep>& steps) {
    if (options.script.empty()) return;
    testbench::ScriptRun run;
    run.file = options.script;
    run.json = options.json;
    run.steps = steps;
    std::string checkedInPrepare;
    scriptVariables(options, &run.variables, &checkedInPrepare);
    run.probes = testbench::scriptProbes();
    run.screenshotAtEnd = options.screenshot;
    run.reportPath = options.report;
    run.htmlReportPath = options.htmlReport;
    run.artifacts =
        testbench::artifactsFolder(options.artifacts, options.report, options.htmlReport);
    run.updateGoldens = options.updateGoldens;
    run.about = {{"program", "frontpanel " FRONTPANEL_VERSION " (" FRONTPANEL_ARCH ")"},
                 {"devices", mappedDevices()},
                 {"command line", options.commandLine},
                 {"artifacts", run.artifacts}};
    run.endAtEnd = platform::displayIsHeadless();
    run.windowClass = kMainClassName;
    run.ending = requestEnding;
    testbench::beginScript(run);
}

int endScriptRun(const Options& options, int code) {
    int result = 0;
    const bool scriptRan = testbench::endScript(&result);
    if (result != 0 && code == 0) code = result;
    if (!writeExitScreenshot(options, scriptRan) && code == 0) code = 1;
    return code;
}

// The run's clock, put in once --clock is known and before anything reads the time.
void useRunClock(const Options& options) {
    if (options.time != "virtual") return;
    static platform::SimulatedClock simulated; // local time starts at --clock, set by now
    platform::useClock(simulated);
}

// The options that only check and set things up; a value means the program ends here.
std::optional<int> prepareBench(const Options& options, std::vector<testbench::ScriptStep>* steps) {
    std::string error;
    if (options.listKeys) {
        testbench::listKeys(keyboardKeyOf);
        return 0;
    }
    if (!options.clock.empty()) {
        platform::LocalTime fixed;
        if (!testbench::parseClock(options.clock, &fixed))
            return fail("--clock wants \"YYYY-MM-DD HH:MM\", got '" + options.clock + "'");
        platform::fixLocalTime(&fixed);
    }
    useRunClock(options);
    for (const auto& [given, name] : {std::pair{!options.report.empty(), "--report"},
                                      {!options.htmlReport.empty(), "--html-report"},
                                      {!options.artifacts.empty(), "--artifacts"},
                                      {options.updateGoldens, "--update-goldens"}})
        if (given && options.script.empty()) return fail(std::string(name) + " needs --script");
    // Told now, not after a run whose results would then be lost.
    for (const std::string* target : {&options.report, &options.htmlReport, &options.packetLog,
                                      &options.record, &options.screenshot})
        if (!target->empty() && !platform::checkOutputTarget(*target, &error)) return fail(error);
    if (!options.script.empty() &&
        !testbench::checkArtifactsFolder(
            testbench::artifactsFolder(options.artifacts, options.report, options.htmlReport),
            &error))
        return fail(error);
    if (options.json && options.script != "-") return fail("--json needs --script -");
    testbench::setSimControl(options.simControl);
    testbench::ScriptVariables variables;
    if (!options.defines.empty() && options.script.empty()) return fail("--define needs --script");
    if (!scriptVariables(options, &variables, &error)) return fail(error);
    if (!options.script.empty() && options.script != "-" &&
        !testbench::loadScript(options.script, testbench::scriptProbes(), steps, &error,
                               variables)) {
        // The report says so too, so an earlier run's passing report cannot stand for this one.
        if (!options.report.empty())
            testbench::writeErrorReport(options.report, options.script, error);
        return fail(error);
    }
    if (!testbench::openPacketLog(options.packetLog, !options.script.empty(), &error))
        return fail(error);
    if (!options.record.empty() && !testbench::startRecording(options.record, &error))
        return fail(error);
    return std::nullopt;
}

// The NBD exports mapped: on simulated time, the simulator plugin that is told the run's time.
size_t nbdDevices(const Options& options) {
    return std::ranges::count_if(options.devices, [](const std::string& text) {
        return platform::isNbdTarget(text.substr(text.find('=') + 1));
    });
}

// Simulated time holds only where nothing outside the run moves by the wall clock: a person at a
// window, a real mailbox device, a head unit behind NBD. The simulator plugin keeps the run's time
// when it is told it through its control socket.
std::optional<int> refuseOutsideSimulatedTime(const Options& options) {
    if (options.time != "virtual") return std::nullopt;
    if (!options.headless)
        return fail("--time virtual needs --headless: a window is touched in real time");
    if (options.script.empty())
        return fail("--time virtual needs --script: with nothing to wait for, simulated time would "
                    "race on at full speed");
    for (const std::string& text : options.devices) {
        const std::string target = text.substr(text.find('=') + 1);
        if (platform::isNbdTarget(target) && options.simControl.empty())
            return fail("--time virtual tells a simulator behind NBD the time through its control "
                        "socket (--sim-control); without one " +
                        platform::shownTarget(target) + " keeps real time");
        if (!platform::isNbdTarget(target) && !sim::simulatorFor(target))
            return fail("--time virtual runs only with the built-in simulator (sim, sim:v2); " +
                        platform::shownTarget(target) + " keeps real time");
    }
    if (nbdDevices(options) > 1)
        return fail("--time virtual tells one simulator plugin the time (--sim-control): map one "
                    "NBD export, not " +
                    std::to_string(nbdDevices(options)));
    if (!options.serve.empty())
        return fail("--time virtual does not go with --serve: a viewer watches and presses in "
                    "real time");
    return std::nullopt;
}

const char* linkStateName() {
    return kLinkStateNames[static_cast<uint8_t>(appState.shared.linkState.load())];
}

// The web page beside the panel, checked before anything starts; a value means the program ends
// here (exit code 2).
std::optional<int> serveOptions(const Options& options, platform::ServeOptions* serve) {
    if (options.serve.empty()) {
        if (!options.serveToken.empty() || options.serveControl)
            return fail(std::string(options.serveControl ? "--serve-control" : "--serve-token") +
                        " needs --serve");
        return std::nullopt;
    }
    std::string error;
    if (!platform::parseServeAddress(options.serve, &serve->address, &error)) return fail(error);
    if (!options.serveToken.empty() &&
        !platform::loadServeToken(options.serveToken, &serve->token, &error))
        return fail(error);
    serve->control = options.serveControl;
    serve->linkState = linkStateName;
    if (!platform::checkServeOptions(*serve, &error)) return fail(error);
    return std::nullopt;
}

} // namespace

int runFrontpanel(int argc, char** argv) {
    Options options;
    gStartOptions = &options;
    if (std::optional<int> exitCode = parseOptions(argc, argv, &options)) return *exitCode;
    options.commandLine =
        platform::shownTarget(joined(std::vector<std::string>(argv, argv + argc), " "));
    platform::setVerbose(options.verbose);
    platform::setQuiet(options.quiet);

    std::string error;
    std::vector<testbench::ScriptStep> steps;
    if (!mapDevices(options.devices, &error)) return fail(error);
    if (std::optional<int> exitCode = refuseOutsideSimulatedTime(options)) return *exitCode;
    if (std::optional<int> exitCode = prepareBench(options, &steps)) return *exitCode;
    platform::ServeOptions serve;
    if (std::optional<int> exitCode = serveOptions(options, &serve)) return *exitCode;
    if (!prepareStorageCard(options.storageCard, &error)) return fail(error);
    if (!options.serve.empty() && !platform::startServing(serve, &error)) return fail(error);
    ProgramRun run;
    run.showOnStart = options.showOnStart;
    run.observers = {testbench::logPacketWritten, testbench::logEventRead,
                     testbench::logEventHandled};
    if (options.time == "virtual" && nbdDevices(options) > 0)
        run.observers.tellDeviceTime = testbench::tellSimTime;
    run.selectDisplay = [&](std::string* error) { return selectDisplays(options, error); };
    run.startBench = [&] { beginScriptRun(options, steps); };
    run.stopBench = testbench::stopScript;
    run.finishBench = [&](int code) { return endScriptRun(options, code); };
    run.closeBench = testbench::closeBench;
    const int exitCode = runProgram(run);
    platform::stopServing();
    return exitCode;
}
