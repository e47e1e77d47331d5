/*
 * Tests the testbench script language end to end: parsing script text into ScriptStep records,
 * includes and ${NAME} variables with their size bounds, PNG screenshots of the headless display,
 * and running parsed steps against a headless window. The probes from testProbes answer from the
 * file's globals, so each test sets those globals before a run and resets the ones it changed
 * afterwards. A run goes through runAgainstWindow: fresh state, headless display, a "Scripted"
 * window whose recordingProc logs pen and destroy messages into gSeen, startScript, and a message
 * loop. The script's ending closes that window, which ends the loop, and then the thread is joined
 * for its result.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "link/packet.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "platform/screenshot.h"
#include "platform/surfaces.h"
#include "testbench/golden.h"
#include "testbench/packet_log.h"
#include "testbench/script.h"
#include "tests/support/support.h"

using namespace platform;
using namespace testbench;

namespace {

// Pairs a script line with the start of the parse error it must produce; only a prefix is
// compared, so the message may be cut short wherever the rest varies.
struct BadLine {
    const char* text;
    const char* message;
};

// Codes the mcuEvent probe was asked to send, in order; eventsHandled counts one code's entries
// here.
std::vector<uint8_t> gEvents;

// What the front end would hand in: two keys, packets as a list of words, one view.
std::vector<std::string> gPackets;
uint64_t gPacketMs = 0; // when every packet was written: set by an mcu line, a while ahead
// Answers fullPanelView: true is the full panel, false the wallpaper view; every test that changes
// it sets it back to true.
bool gFullView = true;
// The picture lcdPicture returns; tests set a 340 x 120 picture and clear it back to an empty
// MonoPicture when done.
MonoPicture gLcd;
// Events the panel is said to have read, returned by eventCount and eventAt, each with time 0.
std::vector<uint8_t> gEventsRead;
// Answers mcuConnected; when false, an event failure ends with "(no MCU connected)", as one case
// in EventsLatenciesAndAMissingMcu shows.
bool gConnected = true;
// When false, eventsHandled returns 0 for every code, so an mcu step waits out its limit and
// fails.
bool gPanelHandlesEvents = true; // the panel reads and acts on each event pushed
// Each link-pause length handed to pauseLink, in order.
std::vector<uint32_t> gPauses;

// Builds probes that read the globals above. With mcu false, mcuEvent and eventsHandled stay
// unset, so "mcu" and "lcd-load" lines are refused at parse time as needing a simulator.
ScriptProbes testProbes(bool mcu = true) {
    ScriptProbes probes;
    // Knows only FM at 40,111 and POWER at 60,455; any other name returns false, which the parser
    // reports as "no key is named".
    probes.keyPoint = [](const std::string& name, int* x, int* y) {
        if (name != "FM" && name != "POWER") return false;
        *x = name == "FM" ? 40 : 60;
        *y = name == "FM" ? 111 : 455;
        return true;
    };
    // Accepts exactly these three patterns; any other fills the error text, which the parser
    // passes on, e.g. "bad pattern 'key AM'".
    probes.checkPacketPattern = [](const std::string& pattern, std::string* error) {
        if (pattern == "key FM" || pattern == "release" || pattern == "A5 .. 30") return true;
        *error = "bad pattern '" + pattern + "'";
        return false;
    };
    probes.packetCount = [] { return gPackets.size(); };
    // Compares the whole packet text with the pattern and hands back what was there. The index is
    // taken to be below packetCount(), because gPackets is indexed directly.
    probes.packetMatches = [](size_t index, const std::string& pattern, std::string* seen) {
        *seen = gPackets[index];
        return gPackets[index] == pattern;
    };
    // Every packet reports the same time, gPacketMs, whatever its index.
    probes.packetMs = [](size_t) { return gPacketMs; };
    probes.eventCount = [] { return gEventsRead.size(); };
    // Always succeeds, reading the code from gEventsRead at time 0.
    probes.eventAt = [](size_t index, uint8_t* code, uint64_t* ms) {
        *code = gEventsRead[index];
        *ms = 0;
        return true;
    };
    probes.mcuConnected = [] { return gConnected; };
    // Not answered from a global. The queue-full test makes it report a drop by filling
    // appState.shared.txQueue.
    probes.keyPacketsDropped = keyPacketsDropped;
    probes.pauseLink = [](uint32_t ms) { gPauses.push_back(ms); };
    probes.fullPanelView = [] { return gFullView; };
    // A wallpaper touch with y above 400 counts as the colour-scheme corner: POWER at y 455 is in
    // it and FM at y 111 is not, which gives the two different wallpaper messages in
    // KeyFailsWhereThePanelCannotTakeIt.
    probes.colourTap = [](int, int y) { return y > 400; }; // POWER's corner
    probes.lcdPicture = [] { return gLcd; };
    if (mcu) {
        // Records the code and dates every packet 70 ms from now. So "expect-packet ... between 50
        // 100000" after an mcu step passes, and "between 0 30" fails with "seen it after".
        probes.mcuEvent = [](uint8_t code, std::string*) {
            gEvents.push_back(code);
            gPacketMs = nowMs() + 70;
            return true;
        };
        // Counts how often the code was sent; the mcu step ends once this reports the event
        // handled.
        probes.eventsHandled = [](uint8_t code) {
            return gPanelHandlesEvents ? uint32_t(std::count(gEvents.begin(), gEvents.end(), code))
                                       : 0u;
        };
    }
    return probes;
}

// Comment lines, blank lines and trailing "# ..." text make no steps. Each step keeps the 1-based
// line it came from, and omitted times take the named defaults.
TEST(ScriptParse, ReadsEveryCommandWithDefaults) {
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(parseScript("# comment\n\nwait 250\ndown 0 0\nup 799 479\ntap 10 20\ntap 10 20 "
                            "400\n  wait-shown\nwait-shown 50\nscreenshot a.png\nmcu S\nmcu "
                            "0x83\nquit   # the end\n",
                            "s.txt", testProbes(), &steps, &error))
        << error;
    // Thirteen text lines give 11 steps: the comment line and the blank line make none.
    ASSERT_EQ(steps.size(), 11u);
    EXPECT_EQ(steps[0].op, ScriptOp::wait);
    EXPECT_EQ(steps[0].ms, 250u);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[2].x, 799);
    EXPECT_EQ(steps[2].y, 479);
    // A tap with no third number holds for kDefaultTapHoldMs; the next tap gives 400.
    EXPECT_EQ(steps[3].ms, kDefaultTapHoldMs);
    EXPECT_EQ(steps[4].ms, 400u);
    EXPECT_EQ(steps[5].op, ScriptOp::waitShown);
    EXPECT_EQ(steps[5].ms, kDefaultWaitShownMs);
    EXPECT_EQ(steps[6].ms, 50u);
    EXPECT_EQ(steps[7].op, ScriptOp::screenshot);
    EXPECT_EQ(steps[7].path, "a.png");
    // An mcu event is either one character or a 0x hex byte.
    EXPECT_EQ(steps[8].event, 'S');
    EXPECT_EQ(steps[9].event, 0x83);
    EXPECT_EQ(steps[10].op, ScriptOp::quit);
    // The step's text drops the trailing comment and the spaces before it: "quit   # the end"
    // becomes "quit".
    EXPECT_EQ(steps[10].text, "quit");
}

// Key names are turned into panel points at parse time through keyPoint. The expect lines take an
// optional trailing number of milliseconds, and expect-packet keeps the pattern text in path.
TEST(ScriptParse, ReadsKeysAndExpectations) {
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(parseScript("key FM\nkey POWER 900 # long press\nexpect-shown\nexpect-hidden 50\n"
                            "expect-view wallpaper\nexpect-view full 10\nexpect-packet key FM\n"
                            "expect-packet key FM 300\nexpect-packet A5 .. 30\n"
                            "expect-no-packet release 500\nexpect-lcd a#1.pbm 70\nlcd-dump b.png\n",
                            "s.txt", testProbes(), &steps, &error))
        << error;
    ASSERT_EQ(steps.size(), 12u);
    EXPECT_EQ(steps[0].op, ScriptOp::key);
    EXPECT_EQ(steps[0].x, 40);
    EXPECT_EQ(steps[0].ms, kDefaultTapHoldMs);
    EXPECT_EQ(steps[1].y, 455);
    EXPECT_EQ(steps[1].ms, 900u);
    // The text keeps the arguments but not the "# long press" comment.
    EXPECT_EQ(steps[1].text, "key POWER 900");
    EXPECT_EQ(steps[2].ms, kDefaultExpectMs);
    EXPECT_EQ(steps[3].op, ScriptOp::expectHidden);
    EXPECT_EQ(steps[3].ms, 50u);
    // "wallpaper" sets fullView false and "full" sets it true; anything else is refused, as the
    // bad-line cases show.
    EXPECT_FALSE(steps[4].fullView);
    EXPECT_TRUE(steps[5].fullView);
    EXPECT_EQ(steps[6].path, "key FM");
    EXPECT_EQ(steps[6].ms, kDefaultExpectMs);
    EXPECT_EQ(steps[7].path, "key FM");
    EXPECT_EQ(steps[7].ms, 300u);
    // Compare this with steps[7]: there "300" became the time limit, while here "30" stays inside
    // the pattern.
    EXPECT_EQ(steps[8].path, "A5 .. 30") << "a last byte is part of the pattern when it fits";
    EXPECT_EQ(steps[9].op, ScriptOp::expectNoPacket);
    EXPECT_EQ(steps[9].ms, 500u);
    // A '#' inside a word is kept; only a word that starts with '#' begins a comment.
    EXPECT_EQ(steps[10].path, "a#1.pbm") << "only a word starting with # is a comment";
    EXPECT_EQ(steps[10].ms, 70u);
    EXPECT_EQ(steps[11].op, ScriptOp::lcdDump);
}

// Covers the event expectations, link-pause, the between window for packets, and the region and
// mask options of expect-lcd.
TEST(ScriptParse, ReadsEventsPausesWindowsAndLcdParts) {
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(parseScript("expect-event S\nexpect-event 0x83 500\nexpect-no-event R 300\n"
                            "expect-event 0x41\nlink-pause 1500\n"
                            "expect-packet key FM between 10 200\n"
                            "expect-lcd a.png region 2 3 311 20\nexpect-lcd a.png 50 mask m.png\n"
                            "expect-lcd a.png 60\n",
                            "s.txt", testProbes(), &steps, &error))
        << error;
    ASSERT_EQ(steps.size(), 9u);
    EXPECT_EQ(steps[0].op, ScriptOp::expectEvent);
    EXPECT_EQ(steps[0].event, 'S');
    EXPECT_EQ(steps[0].ms, kDefaultExpectMs);
    EXPECT_EQ(steps[1].event, 0x83);
    EXPECT_EQ(steps[1].ms, 500u);
    EXPECT_EQ(steps[2].op, ScriptOp::expectNoEvent);
    EXPECT_EQ(steps[2].event, 'R');
    EXPECT_EQ(steps[3].event, 0x41) << "a code outside the table is still a code";
    EXPECT_EQ(steps[4].op, ScriptOp::linkPause);
    EXPECT_EQ(steps[4].ms, 1500u);
    // "between 10 200" sets the flag, the lower bound in minMs and the upper bound in ms.
    EXPECT_TRUE(steps[5].between);
    EXPECT_EQ(steps[5].path, "key FM");
    EXPECT_EQ(steps[5].minMs, 10u);
    EXPECT_EQ(steps[5].ms, 200u);
    // The region reads as x, y, width, height in LCD dots.
    EXPECT_EQ(steps[6].x, 2);
    EXPECT_EQ(steps[6].y, 3);
    EXPECT_EQ(steps[6].width, 311);
    EXPECT_EQ(steps[6].height, 20);
    EXPECT_EQ(steps[6].ms, kDefaultExpectMs);
    EXPECT_EQ(steps[7].mask, "m.png");
    EXPECT_EQ(steps[7].ms, 50u);
    // A width of 0 stands for no region, so the whole LCD is compared.
    EXPECT_EQ(steps[8].width, 0) << "no region: the whole LCD";
}

TEST(ScriptParse, RefusesBadLinesWithTheirNumber) {
    // Some worked limits. The panel is 800 x 480, so a point needs x of 0..799 and y of 0..479,
    // and "tap 800 0" fails. The LCD is 340 wide, so region "300 0 41 1" fails because 300 + 41 =
    // 341. A packet is 12 bytes, so 13 fail. A control byte in an unknown word is shown escaped as
    // \x07, while UTF-8 letters are kept as they are.
    const BadLine cases[] = {
        {"wiggle", "s.txt:2: unknown command 'wiggle'"},
        {"wiggle\a\xC3\xA9", "s.txt:2: unknown command 'wiggle\\x07\xC3\xA9'"},
        {"expect-shwon 100",
         "s.txt:2: unknown command 'expect-shwon' (did you mean 'expect-shown'?)"},
        {"lcd-lod a.png", "s.txt:2: unknown command 'lcd-lod' (did you mean 'lcd-load'?)"},
        {"wait", "s.txt:2: 'wait' takes 1 argument"},
        {"wait -5", "s.txt:2: '-5' is not a number"},
        {"wait 10ms", "s.txt:2: '10ms' is not a number"},
        {"tap 800 0", "s.txt:2: point '800 0' is not inside"},
        {"down 0 480", "s.txt:2: point '0 480'"},
        {"down 1", "s.txt:2: 'down' takes 2 argument"},
        {"tap 1 2 3 4", "s.txt:2: 'tap' takes 2 or 3 argument"},
        {"tap 1 2 x", "s.txt:2: hold time 'x'"},
        {"key RADIO", "s.txt:2: no key is named 'RADIO' (see --list-keys)"},
        {"key FM soon", "s.txt:2: hold time 'soon'"},
        {"mcu SS", "s.txt:2: event 'SS'"},
        {"mcu 0x", "s.txt:2: event '0x'"},
        {"mcu 0x100", "s.txt:2: event '0x100'"},
        {"quit now", "s.txt:2: 'quit' takes 0 argument"},
        {"screenshot a b", "s.txt:2: 'screenshot' takes 1 argument"},
        {"expect-view half", "s.txt:2: the view is 'full' or 'wallpaper', not 'half'"},
        {"expect-shown x", "s.txt:2: 'x' is not a number"},
        {"expect-packet key AM", "s.txt:2: bad pattern 'key AM'"},
        {"expect-packet key AM 300", "s.txt:2: bad pattern 'key AM'"},
        {"expect-no-packet key FM", "s.txt:2: 'expect-no-packet' ends with the milliseconds"},
        {"expect-packet key FM 1s", "s.txt:2: '1s' is not a number of milliseconds"},
        {"expect-no-packet key FM 2s", "s.txt:2: '2s' is not a number of milliseconds"},
        {"expect-lcd", "s.txt:2: 'expect-lcd' takes 1 to 9 argument"},
        {"expect-lcd a.png max-diff x", "s.txt:2: max-diff 'x' is neither a count"},
        {"expect-lcd a.png max-diff 101%", "s.txt:2: max-diff '101%' is neither"},
        {"expect-lcd a.png max-diff 1 region 0 0 1 1", "s.txt:2: 'expect-lcd FILE [MS]' goes on"},
        {"expect-lcd a.png mask m.png region 0 0 1 1", "s.txt:2: 'expect-lcd FILE [MS]' goes on"},
        {"expect-screen a.png region 0 0 801 1", "s.txt:2: region '0 0 801 1' is not inside the "
                                                 "800 x 480 panel"},
        {"expect-event X", "s.txt:2: no MCU event is named 'X' (4, 5, 7, :, Q, R, S, V, 0x81"},
        {"expect-event 0x", "s.txt:2: no MCU event is named '0x'"},
        {"expect-event S soon", "s.txt:2: 'soon' is not a number"},
        {"expect-no-event S", "s.txt:2: 'expect-no-event' takes 2 argument"},
        {"link-pause", "s.txt:2: 'link-pause' takes 1 argument"},
        {"link-pause 1s", "s.txt:2: '1s' is not a number"},
        {"expect-packet A5 E3 30 00 00 00 10 08 00 00 00 00 00",
         "s.txt:2: a packet is 12 hex bytes, not 13"},
        {"expect-no-packet A5 E3 30 00 00 00 10 08 00 00 00 00 50",
         "s.txt:2: a packet is 12 hex bytes, not 13"},
        {"expect-packet key FM between 200 10", "s.txt:2: the window 'between 200 10' ends"},
        {"expect-packet key FM between 1 x", "s.txt:2: 'x' is not a number"},
        {"expect-packet key AM between 1 2", "s.txt:2: bad pattern 'key AM'"},
        {"expect-no-packet key FM between 1 2", "s.txt:2: 'between' is for expect-packet"},
        {"expect-lcd a.png region 0 0 341 1", "s.txt:2: region '0 0 341 1' is not inside"},
        {"expect-lcd a.png region 300 0 41 1", "s.txt:2: region '300 0 41 1' is not inside"},
        {"expect-lcd a.png region 0 0 0 1", "s.txt:2: region '0 0 0 1' is not inside"},
        {"expect-lcd a.png 10 region 0 0 1", "s.txt:2: 'expect-lcd FILE [MS]' goes on with"},
        {"expect-lcd a.png mask", "s.txt:2: 'expect-lcd FILE [MS]' goes on with"},
        {"expect-lcd a.png x mask m.png", "s.txt:2: 'x' is not a number"},
        {"set 1X 2", "s.txt:2: 'set' takes a NAME"},
        {"set X", "s.txt:2: 'set' takes a NAME"},
        {"wait ${T}", "s.txt:2: ${T} is not set"},
        {"wait ${T", "s.txt:2: '${' without its '}'"},
        {"include", "s.txt:2: 'include' takes 1 argument"},
        {"include /nonexistent/inc.txt", "s.txt:2: cannot read the script /nonexistent/inc.txt"},
    };
    for (const BadLine& bad : cases) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(parseScript(std::string("wait 1\n") + bad.text + "\nquit\n", "s.txt",
                                 testProbes(), &steps, &error))
            << bad.text;
        // rfind(message, 0) == 0 holds only when the error starts with the case's text.
        EXPECT_EQ(error.rfind(bad.message, 0), 0u) << bad.text << " -> " << error;
    }
    // The lines below check refusals that depend on which probes exist rather than on the line
    // itself.
    std::vector<ScriptStep> steps;
    std::string error;
    // testProbes(false) has no mcuEvent, so "mcu" needs a simulator; the next check shows the same
    // for "lcd-load" with its --sim-control hint.
    EXPECT_FALSE(parseScript("mcu S\n", "s.txt", testProbes(false), &steps, &error));
    EXPECT_NE(error.find("needs a simulator"), std::string::npos) << error;
    EXPECT_FALSE(parseScript("lcd-load a.png\n", "s.txt", testProbes(false), &steps, &error));
    EXPECT_NE(error.find("--sim-control"), std::string::npos) << error;
    // An empty ScriptProbes has no packet probes; the exact message for this is checked in the
    // next test.
    EXPECT_FALSE(parseScript("expect-packet release\n", "s.txt", ScriptProbes{}, &steps, &error));
    EXPECT_FALSE(parseScript("expect-event S\n", "s.txt", ScriptProbes{}, &steps, &error));
    EXPECT_NE(error.find("needs the MCU's events"), std::string::npos) << error;
    EXPECT_FALSE(parseScript("link-pause 10\n", "s.txt", ScriptProbes{}, &steps, &error));
    EXPECT_NE(error.find("needs the panel's link"), std::string::npos) << error;
    EXPECT_FALSE(parseScript("key FM\n", "s.txt", ScriptProbes{}, &steps, &error));
    EXPECT_NE(error.find("'key' needs the panel's view"), std::string::npos) << error;
    // A file that cannot be read fails the load, and the error names its path.
    EXPECT_FALSE(loadScript("/nonexistent/script.txt", testProbes(), &steps, &error));
    EXPECT_NE(error.find("/nonexistent/script.txt"), std::string::npos) << error;
}

// With no probe set, each word that needs one is refused by name, and the rest still read.
TEST(ScriptParse, WordsNeedingAProbeSayWhichWithoutIt) {
    // The shared tail of the two simulator messages, kept in one place so both cases spell it the
    // same way.
    constexpr const char* kSimulator = "a simulator: the built-in one (--device DSKn:=sim) or "
                                       "the plugin's control socket (--sim-control)";
    const std::pair<const char*, std::string> cases[] = {
        {"key FM", "'key' needs the panel's view"},
        {"expect-view full", "'expect-view' needs the panel's view"},
        {"expect-packet release", "'expect-packet' needs the panel's packets"},
        {"expect-no-packet release 10", "'expect-no-packet' needs the panel's packets"},
        {"expect-lcd a.png", "'expect-lcd' needs the panel's LCD"},
        {"lcd-dump a.png", "'lcd-dump' needs the panel's LCD"},
        {"expect-event S", "'expect-event' needs the MCU's events"},
        {"expect-no-event S 10", "'expect-no-event' needs the MCU's events"},
        {"link-pause 10", "'link-pause' needs the panel's link"},
        {"mcu S", std::string("'mcu' needs ") + kSimulator},
        {"lcd-load a.png", std::string("'lcd-load' needs ") + kSimulator},
    };
    for (const auto& [line, message] : cases) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(parseScript(line, "s.txt", ScriptProbes{}, &steps, &error)) << line;
        EXPECT_EQ(error, "s.txt:1: " + message);
    }
    std::vector<ScriptStep> steps;
    std::string error;
    // These nine commands need no probe, so they all parse with an empty ScriptProbes.
    EXPECT_TRUE(parseScript("wait 1\ndown 1 2\nup 1 2\ntap 1 2 5\nwait-shown\nscreenshot a.png\n"
                            "expect-shown\nexpect-hidden 5\nquit\n",
                            "s.txt", ScriptProbes{}, &steps, &error))
        << error;
    EXPECT_EQ(steps.size(), 9u);
}

// Overwrites the file through a temporary stream, which closes at the end of the statement, so the
// text is on disk before the next call reads it. Write errors are not reported.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Included lines keep their own file and line; set values reach later lines, a --define wins.
TEST(ScriptParse, IncludesAndVariables) {
    // Each test gets its own temporary folder, so the files written here do not mix with other
    // tests' files.
    const std::string folder = testsupport::makeTempDir("include");
    // Runs "mkdir -p" through the shell to create the parts subfolder that the include below
    // refers to.
    ASSERT_EQ(system(("mkdir -p " + folder + "/parts").c_str()), 0);
    // T is set only inside the included file, yet main's last line uses it. ${UNSET} follows '#',
    // so it is never replaced; if it were, the load would fail with "is not set".
    writeText(folder + "/main.txt",
              "set HOLD 300\nset KEY FM\ninclude parts/press.txt\nwait ${T} # ${UNSET} is a "
              "comment\n");
    writeText(folder + "/parts/press.txt", "\nkey ${KEY} ${HOLD}\nset T 7\n");
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(loadScript(folder + "/main.txt", testProbes(), &steps, &error)) << error;
    ASSERT_EQ(steps.size(), 2u);
    // Variables are replaced before the line is read: "key ${KEY} ${HOLD}" becomes "key FM 300".
    EXPECT_EQ(steps[0].text, "key FM 300");
    EXPECT_EQ(steps[0].line, 2);
    // An included step carries its own file path, while the main script's steps carry an empty
    // file (steps[1]).
    EXPECT_EQ(steps[0].file, folder + "/parts/press.txt");
    // "set T 7" in the included file reaches the main file's later "wait ${T}".
    EXPECT_EQ(steps[1].ms, 7u);
    EXPECT_EQ(steps[1].file, "");

    ScriptVariables defines;
    // A define without '=' is refused and leaves the error text.
    EXPECT_FALSE(defineVariable("HOLD", &defines, &error));
    EXPECT_NE(error.find("--define wants NAME=VALUE"), std::string::npos) << error;
    ASSERT_TRUE(defineVariable("HOLD=900", &defines, &error));
    // The same script reloaded with HOLD=900 defined: the define beats "set HOLD 300", so the key
    // holds 900 ms.
    ASSERT_TRUE(loadScript(folder + "/main.txt", testProbes(), &steps, &error, defines)) << error;
    EXPECT_EQ(steps[0].ms, 900u);

    // A cycle, and a mistake inside an included file, say where.
    writeText(folder + "/parts/loop.txt", "wait 1\ninclude ../main2.txt\n");
    writeText(folder + "/main2.txt", "include parts/loop.txt\n");
    EXPECT_FALSE(loadScript(folder + "/main2.txt", testProbes(), &steps, &error));
    EXPECT_EQ(error, folder + "/parts/loop.txt:2: including " + folder +
                         "/parts/../main2.txt again makes a cycle (included from " + folder +
                         "/main2.txt:1)");
    // A mistake in an included file is reported at that file's line, followed by the line that
    // included it.
    writeText(folder + "/parts/bad.txt", "wiggle\n");
    writeText(folder + "/main3.txt", "wait 1\ninclude parts/bad.txt\n");
    EXPECT_FALSE(loadScript(folder + "/main3.txt", testProbes(), &steps, &error));
    EXPECT_EQ(error, folder + "/parts/bad.txt:1: unknown command 'wiggle' (included from " +
                         folder + "/main3.txt:2)");
    // A picture the script reads is read at start, unless an earlier line writes it; a golden
    // not there yet is the run's to take.
    writeText(folder + "/broken.png", "neither");
    writeText(folder + "/pictures.txt", "wait 1\nlcd-dump " + folder + "/made.png\nexpect-lcd " +
                                            folder + "/made.png\nexpect-lcd " + folder +
                                            "/new.png\nexpect-lcd " + folder + "/broken.png\n");
    EXPECT_FALSE(loadScript(folder + "/pictures.txt", testProbes(), &steps, &error));
    EXPECT_EQ(error, folder + "/pictures.txt:5: " + folder +
                         "/broken.png: neither a PNG nor a PBM picture");
    // A missing golden is allowed, but a missing mask is a load error that names the file and the
    // system's reason.
    writeText(folder + "/masked.txt",
              "expect-lcd " + folder + "/new.png mask " + folder + "/nomask.png\n");
    EXPECT_FALSE(loadScript(folder + "/masked.txt", testProbes(), &steps, &error));
    EXPECT_EQ(error, folder + "/masked.txt:1: cannot read " + folder +
                         "/nomask.png: No such file or directory");
    // A file that includes itself is caught as a cycle as well.
    writeText(folder + "/self.txt", "include self.txt\n");
    EXPECT_FALSE(loadScript(folder + "/self.txt", testProbes(), &steps, &error));
    EXPECT_NE(error.find("again makes a cycle"), std::string::npos) << error;
}

// What a script may come to is bounded: a value doubled by set lines, and includes that multiply
// each other's lines, stop with where, not with all memory.
TEST(ScriptParse, SubstitutedLinesAndIncludesAreBounded) {
    // Covers the two size limits: the length of a line after replacing ${...}, and the total
    // number of steps and lines across includes.
    const std::string folder = testsupport::makeTempDir("bounds");
    std::string doubling = "set A x\n";
    for (int i = 0; i < 20; i++) doubling += "set A ${A}${A}\n";
    writeText(folder + "/double.txt", doubling);
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(loadScript(folder + "/double.txt", testProbes(), &steps, &error));
    EXPECT_EQ(error, folder + "/double.txt:11: the line is longer than 1000 bytes with ${A} "
                              "replaced");

    // A thousand includes of a thousand includes of a hundred lines.
    auto times = [](int n, const std::string& line) {
        std::string text;
        for (int i = 0; i < n; i++) text += line;
        return text;
    };
    // nest.txt includes part.txt 1000 times, and part.txt includes leaf.txt 1000 times, so
    // leaf.txt is read a million times.
    writeText(folder + "/nest.txt", times(1000, "include part.txt\n"));
    writeText(folder + "/part.txt", times(1000, "include leaf.txt\n"));
    // A leaf of 100 waits would make 10^8 steps, so the load stops past 400000 steps. A leaf of
    // 100 comments makes no steps, but 10^8 lines still stop it past 500000 lines.
    const struct {
        std::string leaf, error;
    } cases[] = {
        {times(100, "wait 1\n"), "more than 400000 steps with its includes"},
        {times(100, "# nothing but a comment\n"), "more than 500000 lines with its includes"},
    };
    for (const auto& c : cases) {
        writeText(folder + "/leaf.txt", c.leaf);
        EXPECT_FALSE(loadScript(folder + "/nest.txt", testProbes(), &steps, &error));
        // The error names the leaf file and line where the limit was crossed.
        EXPECT_NE(error.find(folder + "/leaf.txt:"), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Reads a PNG through libpng's simplified API as 8-bit RGB: 3 bytes per pixel, row after row, with
// no row padding because the stride passed is 0. It returns an empty vector on any failure and
// then leaves width and height unchanged.
std::vector<uint8_t> readPngRgb(const std::string& path, int* width, int* height) {
    png_image image;
    // The simplified API needs a zeroed png_image with its version set before begin_read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The format must be set before PNG_IMAGE_SIZE, because the buffer size depends on it: width x
    // height x 3 for RGB.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

TEST(Screenshot, WritesThePresentedFrameAsRgbPng) {
    // Clears any frame an earlier test kept, so the first write fails with "not been drawn".
    forgetPresentedFrameForTests();
    std::string folder = testsupport::makeTempDir("screenshot");
    std::string error;
    EXPECT_FALSE(writeScreenshot(folder + "/none.png", &error));
    EXPECT_NE(error.find("not been drawn"), std::string::npos) << error;

    // 3 x 2 with a padded stride: the padding must not leak into the picture.
    const uint32_t pixels[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xDEAD,
                               0x102030, 0xFFFFFF, 0x808080, 0xDEAD};
    // A stride of 16 bytes is 4 pixels per row of 3, so the 0xDEAD entries at indexes 3 and 7 are
    // padding. Each 0xRRGGBB becomes three bytes: 0x102030 gives 16, 32, 48 and 0x808080 gives
    // 128, 128, 128.
    keepPresentedFrame(pixels, 3, 2, 16);
    ASSERT_TRUE(writeScreenshot(folder + "/shot.png", &error)) << error;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = readPngRgb(folder + "/shot.png", &width, &height);
    ASSERT_EQ(width, 3);
    ASSERT_EQ(height, 2);
    const std::vector<uint8_t> expected = {255, 0,  0,  0,   255, 0,   0,   0,   255,
                                           16,  32, 48, 255, 255, 255, 128, 128, 128};
    EXPECT_EQ(rgb, expected);

    // A path in a folder that does not exist fails, and the error names the path.
    EXPECT_FALSE(writeScreenshot(folder + "/missing/shot.png", &error));
    EXPECT_NE(error.find("missing/shot.png"), std::string::npos) << error;
    // Forgets the frame again, so later tests start with no picture.
    forgetPresentedFrameForTests();
}

// Headless, the picture is the shown window's own framebuffer: a hidden window's repaints stay
// out until it is shown again, another thread waits out a frame being drawn, and a destroyed
// window leaves its last frame.
TEST(Screenshot, HeadlessShowsWhatTheScreenWouldShow) {
    // Resets global state before selecting a display, then forgets any presented frame left from
    // before.
    testsupport::freshState();
    forgetPresentedFrameForTests();
    std::string folder = testsupport::makeTempDir("headless-shot");
    ASSERT_TRUE(selectDisplay("headless", DisplayOptions{}, nullptr));
    ASSERT_TRUE(registerWindowClass("Shot", defaultWindowProc));
    Window* window = createWindow("Shot", "Shot", WindowStyle::bordered, 0, 0, 800, 480);
    ASSERT_NE(window, nullptr);
    // Fills whole 800-wide rows from y for h rows in the given colour.
    auto paint = [&](Surface* surface, int y, int h, uint32_t colour) {
        fillRect(surface, 0, y, 800, h, colour);
    };
    // Paints the full window while holding its surface; the screenshot counts the change only
    // after the surface is released.
    auto repaint = [&](uint32_t colour) {
        Surface* surface = getWindowSurface(window);
        paint(surface, 0, 480, colour);
        releaseWindowSurface(window, surface);
    };
    // The red of the top-left and bottom-right pixels; empty with no picture.
    auto shot = [&](const std::string& name) -> std::vector<int> {
        std::string path = folder + "/" + name, error;
        if (!writeScreenshot(path, &error)) return {};
        int width = 0, height = 0;
        std::vector<uint8_t> rgb = readPngRgb(path, &width, &height);
        // Anything but a full 800 x 480 RGB image counts as no picture; rgb[size - 3] is the red
        // byte of the last pixel.
        if (rgb.size() != 800u * 480 * 3) return {};
        return {rgb[0], rgb[rgb.size() - 3]};
    };
    using Reds = std::vector<int>;

    // A window never shown has presented nothing, so the shot fails and returns empty.
    repaint(0x110000);
    EXPECT_EQ(shot("a.png"), Reds{}) << "never shown";
    showWindow(window, true);
    EXPECT_EQ(shot("b.png"), (Reds{0x11, 0x11}));
    repaint(0x220000);
    EXPECT_EQ(shot("c.png"), (Reds{0x22, 0x22}));
    // While the window is hidden, 0x33 does not reach the picture; showing the window again brings
    // it in.
    showWindow(window, false);
    repaint(0x330000);
    EXPECT_EQ(shot("d.png"), (Reds{0x22, 0x22})) << "a hidden window's repaint";
    showWindow(window, true);
    EXPECT_EQ(shot("e.png"), (Reds{0x33, 0x33}));

    // The reader thread starts while the surface is held, and the two halves are painted before
    // the release. Seeing 0x44 in both corners means the screenshot waited for the release,
    // instead of catching the top half new and the bottom half old.
    Surface* surface = getWindowSurface(window);
    Reds seen;
    std::thread reader([&] { seen = shot("f.png"); });
    paint(surface, 0, 240, 0x440000);
    paint(surface, 240, 240, 0x440000);
    releaseWindowSurface(window, surface);
    reader.join();
    EXPECT_EQ(seen, (Reds{0x44, 0x44})) << "a frame half drawn";

    // Destroying the window keeps its last frame for later screenshots.
    destroyWindow(window);
    EXPECT_EQ(shot("g.png"), (Reds{0x44, 0x44}));
    shutdownDisplay();
    forgetPresentedFrameForTests();
}

// A bordered window on the headless display that records the pen and ends on close; with
// gQueueKeys its pen queues key packets as the panel's keys do.
std::vector<std::string> gSeen;
// Off by default; only the queue-full test turns it on and back off.
bool gQueueKeys = false;

// Splits lParam into x (the low 16 bits) and y (the next 16) to log pen messages. When gQueueKeys
// is set, it queues a press packet on pen down and a release packet on pen up. Then it hands every
// message to defaultWindowProc.
intptr_t recordingProc(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto point = [&] {
        return std::to_string(lParam & 0xFFFF) + "," + std::to_string((lParam >> 16) & 0xFFFF);
    };
    if (msg == msgPenDown) gSeen.push_back("down " + point());
    if (msg == msgPenUp) gSeen.push_back("up " + point());
    if (gQueueKeys && (msg == msgPenDown || msg == msgPenUp))
        queuePanelPacket(PanelPacket{}, msg == msgPenDown ? OutgoingPacketKind::press
                                                          : OutgoingPacketKind::release);
    // Posting quit makes getMessage return false, which ends the test's message loop once the
    // window is destroyed.
    if (msg == msgDestroy) {
        gSeen.push_back("destroy");
        postQuitMessage(0);
    }
    return defaultWindowProc(window, msg, wParam, lParam);
}

// What the program's ending would be told; here the window's close ends the loop.
std::vector<EndingReason> gEndings;

// Records why the run ended, then posts msgClose to the "Scripted" window. The close leads to the
// destroy that recordingProc logs last in gSeen, and that destroy posts the quit.
void endScripted(EndingReason reason) {
    gEndings.push_back(reason);
    postMessage(findWindow("Scripted", ""), msgClose);
}

// A run with the test probes, the "Scripted" window class and endScripted as its ending; callers
// set the file, reports and steps themselves.
ScriptRun scriptedRun() {
    ScriptRun run;
    run.probes = testProbes();
    run.windowClass = "Scripted";
    run.ending = endScripted;
    return run;
}

TEST(ScriptRun, DrivesThePanelWindowAndEndsItOnQuit) {
    testsupport::freshState();
    forgetPresentedFrameForTests();
    gSeen.clear();
    gEvents.clear();
    std::string folder = testsupport::makeTempDir("script");
    ASSERT_TRUE(selectDisplay("headless", DisplayOptions{}, nullptr));
    ASSERT_TRUE(registerWindowClass("Scripted", recordingProc));
    Window* window = createWindow("Scripted", "Scripted", WindowStyle::bordered, 0, 0, 800, 480);
    ASSERT_NE(window, nullptr);

    gEndings.clear();
    ScriptRun run = scriptedRun();
    std::string error;
    // "tap 10 20 0" presses and releases at one point with no hold. Down and up may fall on
    // different points. The "mcu S" after quit must never run.
    ASSERT_TRUE(parseScript("tap 10 20 0\ndown 799 479\nup 5 6\nwait-shown 2000\nmcu 0x83\n"
                            "screenshot " +
                                folder + "/mid.png\nquit\nmcu S\n",
                            "s.txt", testProbes(), &run.steps, &error))
        << error;
    // Written when the run ends, after the quit, so it shows the final frame.
    run.screenshotAtEnd = folder + "/end.png";
    Thread* script = startScript(run);
    ASSERT_NE(script, nullptr);

    // What the screenshots see is what was presented, drawn before the script may go on.
    Surface* surface = getWindowSurface(window);
    // The paint and show happen after the script has started; "wait-shown 2000" holds the script
    // until showWindow below, so the mid screenshot follows the paint.
    fillRect(surface, 0, 0, 800, 480, 0x336699);
    releaseWindowSurface(window, surface);
    showWindow(window, true);

    Message message;
    while (getMessage(message)) dispatchMessage(message);
    // After quit the script thread returns 0.
    EXPECT_EQ(joinThread(script), 0);

    // The tap gives down and up at 10,20, and "up 5,6" arrives at its own point even though the
    // pen went down at 799,479.
    const std::vector<std::string> expected = {"down 10,20", "up 10,20", "down 799,479", "up 5,6",
                                               "destroy"};
    EXPECT_EQ(gSeen, expected);
    EXPECT_EQ(gEvents, std::vector<uint8_t>{0x83}) << "nothing after quit runs";
    EXPECT_EQ(gEndings, std::vector<EndingReason>{EndingReason::scriptQuit});
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = readPngRgb(folder + "/end.png", &width, &height);
    ASSERT_EQ(width, 800);
    // 0x336699 gives red 0x33 and blue 0x99 in the first pixel.
    EXPECT_EQ(rgb[0], 0x33);
    EXPECT_EQ(rgb[2], 0x99);
    EXPECT_FALSE(readPngRgb(folder + "/mid.png", &width, &height).empty());
    shutdownDisplay();
    forgetPresentedFrameForTests();
}

// Runs a script against a headless window, shown unless told, until the script ends the loop;
// returns the script's result; on the manual clock when asked.
int runAgainstWindow(const std::string& text, const std::string& report, bool shown = true,
                     const std::function<void(ScriptRun&)>& adjust = {}, bool manualClock = false) {
    // Every run starts from fresh state, so queues, link state and clock settings from an earlier
    // case do not carry over.
    testsupport::freshState();
    testsupport::useManualClock(manualClock); // the script's waits pass the time themselves
    gSeen.clear();
    EXPECT_TRUE(selectDisplay("headless", DisplayOptions{}, nullptr));
    EXPECT_TRUE(registerWindowClass("Scripted", recordingProc));
    Window* window = createWindow("Scripted", "Scripted", WindowStyle::bordered, 0, 0, 800, 480);
    // A hidden window lets KeyFailsWhereThePanelCannotTakeIt check that a hidden panel is never
    // touched.
    showWindow(window, shown);
    gEndings.clear();
    ScriptRun run = scriptedRun();
    run.file = "s.txt";
    run.reportPath = report;
    // adjust runs before parsing, so a test may replace probes (the HTML test replaces lcdPicture)
    // and the steps are parsed against run.probes.
    if (adjust) adjust(run);
    std::string error;
    EXPECT_TRUE(parseScript(text, run.file, run.probes, &run.steps, &error)) << error;
    Thread* script = startScript(run);
    Message message;
    while (getMessage(message)) dispatchMessage(message);
    // The script's result: 0 when it passes or quits, 1 when an expectation fails, kExitScriptCut
    // when the run is stopped from outside.
    const int result = joinThread(script);
    shutdownDisplay();
    return result;
}

// The whole file as text; empty when it cannot be opened.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each expect-packet looks after the packet the one before it matched, so a packet is never
// matched twice; the first failure ends the run, says where, and the report lists every
// expectation.
TEST(ScriptRun, FirstFailedExpectationEndsTheRunWithItsLine) {
    gPackets = {"key FM", "release", "key FM"};
    gFullView = true;
    const std::string report = testsupport::makeTempDir("report") + "/r.xml";
    testing::internal::CaptureStderr();
    const int result = runAgainstWindow("expect-packet key FM 0\nexpect-packet key FM 0\n"
                                        "expect-shown 0\nexpect-view full 0\n"
                                        "expect-no-packet release 20 # only new ones count\n"
                                        "expect-packet key FM 100 # no third one\n"
                                        "expect-hidden 0\ntap 1 1\n",
                                        report);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(gSeen, std::vector<std::string>{"destroy"}) << "nothing after the failure runs";
    EXPECT_EQ(gEndings, std::vector<EndingReason>{EndingReason::scriptFailed});
    EXPECT_EQ(stderrText,
              "s.txt:6: expected a packet 'key FM' within 100 ms, seen no new packet\n");
    const std::string xml = readText(report);
    EXPECT_NE(xml.find("tests=\"7\" failures=\"1\" skipped=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"expected a packet 'key FM'"), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"expect-hidden 0\" time=\"0.000\">\n      <skipped/>"),
              std::string::npos)
        << xml;
}

// A run ended from outside while a step runs is unfinished: the step is cut, not passed; the run
// gives its own result, nothing after the cut step runs, and the report has the cut as an error.
TEST(ScriptRun, AStopCutsTheRunningStepAndLeavesTheRunUnfinished) {
    testsupport::freshState();
    const std::string folder = testsupport::makeTempDir("cut");
    ASSERT_TRUE(selectDisplay("headless", DisplayOptions{}, nullptr));
    ASSERT_TRUE(registerWindowClass("Scripted", recordingProc));
    Window* window = createWindow("Scripted", "Scripted", WindowStyle::bordered, 0, 0, 800, 480);
    showWindow(window, true);
    gEndings.clear();
    ScriptRun run = scriptedRun();
    run.file = "s.txt";
    run.reportPath = folder + "/r.xml";
    std::string error;
    // The screenshot marks that the run has started. "expect-no-event S 60000" then keeps step 2
    // running for a minute, so the stop falls inside it.
    ASSERT_TRUE(
        parseScript("screenshot " + folder + "/up.png\nexpect-no-event S 60000\nexpect-shown 0\n",
                    run.file, run.probes, &run.steps, &error))
        << error;
    testing::internal::CaptureStderr();
    Thread* script = startScript(run);
    // Waits until up.png exists, so the stop is requested after step 1 has finished.
    EXPECT_TRUE(testsupport::waitUntil([&] { return std::ifstream(folder + "/up.png").good(); }));
    requestStop(script);
    EXPECT_EQ(joinThread(script), kExitScriptCut);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "s.txt:2: the run was ended before this step was done\n");
    // A cut run does not call the ending, so the window stays open and the test destroys it itself
    // below, with no message loop.
    EXPECT_TRUE(gEndings.empty()) << "the ending was not the script's";
    const std::string xml = readText(run.reportPath);
    // Two tests: the cut expect-no-event as the error and expect-shown as skipped; the screenshot
    // step does not count.
    EXPECT_NE(xml.find("tests=\"2\" failures=\"0\" skipped=\"1\" errors=\"1\""), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<error message=\"the run was ended before this step was done\">s.txt:2: "),
              std::string::npos)
        << xml;
    destroyWindow(window);
    shutdownDisplay();
}

// A key is pressed only where a person could press it: a hidden panel is not touched at all, and
// the wallpaper view takes the touch as its own, which fails the step with what the touch did.
TEST(ScriptRun, KeyFailsWhereThePanelCannotTakeIt) {
    struct Case {
        bool shown, full;
        const char* line;
        std::vector<std::string> seen;
        const char* message; // empty: the step passes
    };
    // FM on a full, shown panel passes. When hidden, nothing is touched. On the wallpaper view, FM
    // (y 111) opens the full panel, while POWER (y 455, inside colourTap's y above 400) changes
    // the colour scheme. Both wallpaper cases fail after the touch.
    const Case cases[] = {
        {true, true, "key FM 0", {"down 40,111", "up 40,111", "destroy"}, ""},
        {false, true, "key FM", {"destroy"}, "the panel is hidden, so no key was pressed"},
        {true,
         false,
         "key FM",
         {"down 40,111", "up 40,111", "destroy"},
         "the wallpaper view was showing, so the touch opened the full panel and no key was "
         "pressed"},
        {true,
         false,
         "key POWER 0",
         {"down 60,455", "up 60,455", "destroy"},
         "the wallpaper view was showing, so the touch changed the colour scheme and no key was "
         "pressed"},
    };
    for (const Case& c : cases) {
        gFullView = c.full;
        testing::internal::CaptureStderr();
        const int result = runAgainstWindow(std::string(c.line) + "\nquit\n", "", c.shown);
        const std::string text = testing::internal::GetCapturedStderr();
        // An empty message means the step passed: result 0 and the quit line's scriptQuit ending;
        // otherwise result 1 and scriptFailed.
        EXPECT_EQ(result, *c.message ? 1 : 0) << c.line << text;
        EXPECT_EQ(text, *c.message ? "s.txt:1: " + std::string(c.message) + "\n" : "");
        EXPECT_EQ(gSeen, c.seen) << c.line;
        EXPECT_EQ(gEndings, std::vector<EndingReason>{*c.message ? EndingReason::scriptFailed
                                                                 : EndingReason::scriptQuit});
    }
    // Back to the full view that the other tests assume.
    gFullView = true;
}

TEST(ScriptRun, StateExpectationsSayWhatWasSeen) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"expect-hidden 0", "s.txt:1: expected the panel hidden within 0 ms, seen shown\n"},
        {"expect-view wallpaper 0",
         "s.txt:1: expected the view wallpaper within 0 ms, seen full\n"},
    };
    for (const Case& c : cases) {
        // Both lines fail against the defaults: the window is shown and gFullView is true.
        gPackets.clear();
        gFullView = true;
        testing::internal::CaptureStderr();
        const int result = runAgainstWindow(c.line, "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(result, 1) << c.line;
    }
}

// Events keep their own cursor like packets; a latency window counts from the step before and
// its measure is the step's result; without an MCU a failure says so.
TEST(ScriptRun, EventsLatenciesAndAMissingMcu) {
    struct Case {
        const char* script;
        bool connected;
        const char* message; // stderr, up to where it may vary; empty: the script passes
    };
    // Case 1: S and R match events 0 and 1, nothing new follows for the no-event, and the second S
    // fails. Case 2: 0x83 was never read, so the message names the last event, R. Case 4 adds the
    // not-connected note. Case 5 passes because the packet is dated 70 ms after "mcu S". Case 6
    // fails, since 70 is outside 0..30. Case 7 has no release packet.
    const Case cases[] = {
        {"expect-event S 0\nexpect-event R 0\nexpect-no-event S 20\nexpect-event S 0\n", true,
         "s.txt:4: expected MCU event 0x53 'S': show the panel within 0 ms, seen no new event\n"},
        {"expect-event 0x83 0\n", true,
         "s.txt:1: expected MCU event 0x83: switch the view within 0 ms, seen last MCU event "
         "0x52 'R': knob right\n"},
        {"expect-event R 0\nexpect-no-event S 20\nquit\n", true, ""},
        {"expect-event S 0\nexpect-event S 0\n", false,
         "s.txt:2: expected MCU event 0x53 'S': show the panel within 0 ms, seen last MCU event "
         "0x52 'R': knob right (no MCU connected)\n"},
        {"mcu S\nexpect-packet key FM between 50 100000\nlink-pause 40\nquit\n", true, ""},
        {"mcu S\nexpect-packet key FM between 0 30\n", true,
         "s.txt:2: expected a packet 'key FM' between 0 and 30 ms after the step before, seen it "
         "after "},
        {"wait 50\nexpect-packet release between 0 30\n", true,
         "s.txt:2: expected a packet 'release' between 0 and 30 ms after the step before, seen "
         "last key FM\n"},
    };
    // Cleared once, before the loop; only case 5 has a link-pause, so the list ends as {40}.
    gPauses.clear();
    for (const Case& c : cases) {
        // Every case starts with the same packet and events, read afresh.
        gPackets = {"key FM"};
        gPanelHandlesEvents = true;
        gEventsRead = {'S', 'R'};
        gConnected = c.connected;
        testing::internal::CaptureStderr();
        const int result = runAgainstWindow(c.script, "");
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, *c.message ? 1 : 0) << c.script << text;
        // Only a prefix is compared, because case 6's measured latency varies from run to run.
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.script << text;
    }
    EXPECT_EQ(gPauses, std::vector<uint32_t>{40});
    gConnected = true;
}

// An mcu step ends once the panel has handled the event, so a check right after it sees what the
// event did; an event the panel never takes fails its step.
TEST(ScriptRun, McuStepWaitsForThePanelToHandleTheEvent) {
    // The panel never handles the event, so the mcu step runs until its limit.
    gPanelHandlesEvents = false;
    testing::internal::CaptureStderr();
    // The last argument turns on the manual clock, so the 5000 ms limit in the message passes
    // without a real five-second wait.
    const int result = runAgainstWindow("mcu S\nquit\n", "", true, {}, true);
    const std::string text = testing::internal::GetCapturedStderr();
    // Restored before the checks, so a failed check does not leave later tests with a panel that
    // ignores events.
    gPanelHandlesEvents = true;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, "s.txt:1: the panel did not read and handle MCU event 0x53 'S': show the "
                    "panel within 5000 ms\n");
}

// A tap or key whose press the full transmit queue dropped fails with that reason once the panel
// has handled its pen, whatever the step's hold; with room in the queue it passes.
TEST(ScriptRun, TouchFailsWhenTheFullQueueDroppedItsKeyPacket) {
    struct Case {
        std::string script;
        bool full;
        std::string message; // empty: passes
    };
    // With room in the queue, the tap and the key both pass. With the queue full, either one
    // fails, however long it is held.
    const Case cases[] = {
        {"tap 40 111 0\nkey FM 30\nquit\n", false, ""},
        {"tap 40 111 0\n", true,
         "s.txt:1: the transmit queue was full: a key packet was dropped\n"},
        {"key FM 30\n", true, "s.txt:1: the transmit queue was full: a key packet was dropped\n"},
    };
    // Makes recordingProc queue a press and a release for every pen down and up.
    gQueueKeys = true;
    gFullView = true;
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // adjust runs after runAgainstWindow's freshState, so the link state and queue contents
        // set here last into the run.
        const int result = runAgainstWindow(c.script, "", true, [&](ScriptRun&) {
            appState.shared.linkState = LinkState::connected;
            // push returns false once the queue is full, which ends the loop with no room left.
            while (c.full &&
                   appState.shared.txQueue.push(PanelPacket{}, OutgoingPacketKind::press)) {
            }
        });
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.message.empty() ? 0 : 1) << c.script;
        EXPECT_EQ(text, c.message) << c.script;
    }
    gQueueKeys = false;
}

// A region or a mask limits what expect-lcd compares and max-diff how many dots may differ; the
// message tells the count, the limit and the box, and when the dots that differ lie where the
// panel never shows them. The pictures go to the artifacts folder, never beside the golden.
TEST(ScriptRun, LcdRegionsMasksAndLimits) {
    const std::string folder = testsupport::makeTempDir("lcd");
    const std::string evidence = folder + "/evidence";
    // A blank 340 x 120 LCD. The mask is the same size, with column 1 lit on all 120 rows.
    MonoPicture blank{340, 120, std::vector<uint8_t>(340 * 120, 0)}, mask = blank;
    for (int y = 0; y < 120; ++y) mask.dots[y * 340 + 1] = 1;
    std::string error;
    ASSERT_TRUE(writeMonoPng(folder + "/blank.png", blank, &error)) << error;
    ASSERT_TRUE(writeMonoPng(folder + "/edge.png", mask, &error)) << error;
    // A 2 x 2 mask that does not match the LCD's size, used by the last case.
    ASSERT_TRUE(writeMonoPng(folder + "/small.png", MonoPicture{2, 2, {0, 0, 0, 0}}, &error));
    gLcd = blank;
    gLcd.dots[5 * 340 + 1] = 1;    // column 1: never mirrored
    gLcd.dots[50 * 340 + 100] = 1; // mirrored
    struct Case {
        std::string line;
        std::string message; // empty: passes
    };
    // Evidence pictures are named after the script line, here line1, inside the artifacts folder.
    const std::string pictures = " (actual " + evidence + "/line1-actual.png, expected " +
                                 evidence + "/line1-expected.png, diff " + evidence +
                                 "/line1-diff.png)";
    // Region 200 0 140 120 misses both lit dots. max-diff 2 allows the two dots. The 20 x 20
    // region holds 400 dots including 100,50, and 1% of 400 is 4, enough for one dot. Region 0 0
    // 50 50 has 2500 dots with only 1,5 lit. The whole LCD is 340 x 120 = 40800 dots. The edge
    // mask compares only its 120 column-1 dots.
    const Case cases[] = {
        {"blank.png 0 region 200 0 140 120", ""},
        {"blank.png 0 max-diff 2", ""},
        {"blank.png 0 region 90 40 20 20 max-diff 1%", ""},
        {"blank.png 0 region 90 40 20 20",
         "1 dots differ (limit 0 of 400) in the box 100,50 to 100,50" + pictures + "\n"},
        {"blank.png 0 region 0 0 50 50",
         "1 dots differ (limit 0 of 2500) in the box 1,5 to 1,5" + pictures +
             "; all in columns the panel never mirrors (0-1, 313-339)\n"},
        {"blank.png 0 max-diff 1", "2 dots differ (limit 1 of 40800) in the box 1,5 to 100,50" +
                                       pictures + "; 1 in columns the panel never mirrors"},
        {"blank.png 0 mask " + folder + "/edge.png",
         "1 dots differ (limit 0 of 120) in the box 1,5 to 1,5" + pictures + "; all in"},
        {"blank.png 0 mask " + folder + "/small.png", "the mask"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the existence check sees only this case's files.
        std::filesystem::remove_all(evidence);
        testing::internal::CaptureStderr();
        const int result =
            runAgainstWindow("expect-lcd " + folder + "/" + c.line + "\nquit\n", "", true,
                             [&](ScriptRun& run) { run.artifacts = evidence; });
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.message.empty() ? 0 : 1) << c.line << text;
        if (c.message.empty()) continue;
        // The undersized-mask error does not start with the LCD comparison text, so it gets the
        // shorter prefix.
        const std::string prefix =
            c.message.rfind("the mask", 0) == 0
                ? "s.txt:1: "
                : "s.txt:1: expected the LCD as " + folder + "/blank.png, seen ";
        EXPECT_EQ(text.rfind(prefix + c.message, 0), 0u) << c.line << "\n" << text;
        // Every failing case leaves the LCD as it was seen in line1-lcd.png.
        EXPECT_TRUE(std::filesystem::exists(evidence + "/line1-lcd.png")) << c.line;
    }
    // Nothing is written beside the golden; all pictures go to the artifacts folder.
    EXPECT_FALSE(std::filesystem::exists(folder + "/blank.actual.png"));
    gLcd = MonoPicture{};
}

// The diff marks only what was compared: a dot that differs outside the region stays white.
TEST(ScriptRun, LcdDiffMarksOnlyTheComparedArea) {
    const std::string folder = testsupport::makeTempDir("lcddiff");
    MonoPicture blank{340, 120, std::vector<uint8_t>(340 * 120, 0)};
    std::string error;
    ASSERT_TRUE(writeMonoPng(folder + "/blank.png", blank, &error)) << error;
    gLcd = blank;
    gLcd.dots[10 * 340 + 10] = 1;   // inside the region
    gLcd.dots[100 * 340 + 300] = 1; // outside it
    testing::internal::CaptureStderr();
    EXPECT_EQ(runAgainstWindow("expect-lcd " + folder + "/blank.png 0 region 0 0 50 50\n", "", true,
                               [&](ScriptRun& run) { run.artifacts = folder + "/ev"; }),
              1);
    testing::internal::GetCapturedStderr();
    ScreenPicture diff;
    ASSERT_TRUE(readScreenPicture(folder + "/ev/line1-diff.png", &diff, &error)) << error;
    ASSERT_EQ(diff.width, 340);
    // Blue marks a dot lit only on the LCD, inside the compared region.
    EXPECT_EQ(diff.pixels[10 * 340 + 10], 0x0000FFu) << "only the LCD has it lit: blue";
    EXPECT_EQ(diff.pixels[100 * 340 + 300], 0xFFFFFFu) << "not compared: not marked";
    gLcd = MonoPicture{};
}

// A missing golden fails and names the picture of what was seen; --update-goldens writes it,
// and a differing one, and the run passes.
TEST(ScriptRun, MissingGoldensFailOrAreWritten) {
    const std::string folder = testsupport::makeTempDir("goldens");
    gLcd = MonoPicture{340, 120, std::vector<uint8_t>(340 * 120, 0)};
    const std::string script = "expect-lcd " + folder + "/new.png 0\nquit\n";
    testing::internal::CaptureStderr();
    // A missing golden fails; the LCD as seen goes to the artifacts folder, and no golden is
    // created.
    EXPECT_EQ(
        runAgainstWindow(script, "", true, [&](ScriptRun& run) { run.artifacts = folder + "/ev"; }),
        1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "s.txt:1: the golden " + folder + "/new.png is missing; the LCD seen is in " +
                  folder + "/ev/line1-actual.png (--update-goldens writes it)\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/new.png"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/ev/line1-actual.png"));
    // Round 0 writes the missing golden. Round 1 overwrites it after dots[0] changes, and each
    // time the file matches gLcd exactly.
    for (int round = 0; round < 2; ++round) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(
            runAgainstWindow(script, "", true, [&](ScriptRun& run) { run.updateGoldens = true; }),
            0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "frontpanel: golden written: " + folder + "/new.png\n")
            << "round " << round;
        MonoPicture written;
        std::string error;
        ASSERT_TRUE(readMonoPicture(folder + "/new.png", &written, &error)) << error;
        EXPECT_EQ(written.dots, gLcd.dots);
        gLcd.dots[0] = 1; // differs for the second round
    }
    gLcd = MonoPicture{};
}

// A failed case names its pictures for CI servers and keeps the packet log's line breaks.
TEST(ScriptRun, ReportCarriesAttachmentsAndThePacketLogLines) {
    const std::string folder = testsupport::makeTempDir("attach");
    gLcd = MonoPicture{340, 120, std::vector<uint8_t>(340 * 120, 0)};
    std::string error;
    ASSERT_TRUE(testbench::openPacketLog("", true, &error)) << error;
    // Two identical packets are logged, so the report's system-out must keep them as two separate
    // lines.
    const PanelPacket packet = makePanelPacket(0x30);
    logPacketWritten(packet);
    logPacketWritten(packet);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runAgainstWindow("expect-hidden 0\n", folder + "/r.xml", true,
                               [&](ScriptRun& run) { run.artifacts = folder + "/ev"; }),
              1);
    testing::internal::GetCapturedStderr();
    const std::string xml = readText(folder + "/r.xml");
    EXPECT_NE(xml.find("[[ATTACHMENT|" + folder + "/ev/line1-lcd.png]]\n"), std::string::npos)
        << xml;
    const size_t out = xml.find("<system-out>");
    ASSERT_NE(out, std::string::npos) << xml;
    const std::string bytes = "A5 E3 30 00 00 00 00 00 00 00 00 00";
    // The second search starts just past the first match, so it finds the second logged packet.
    const size_t first = xml.find(bytes, out), second = xml.find(bytes, first + 1);
    ASSERT_NE(second, std::string::npos) << xml;
    // The text between the two copies holds a line break and no '?'.
    EXPECT_NE(xml.substr(first, second - first).find('\n'), std::string::npos) << xml;
    EXPECT_EQ(xml.substr(first, second - first).find('?'), std::string::npos) << xml;
    // Closes the log, so later tests do not write into it.
    closePacketLog(&error);
    gLcd = MonoPicture{};
}

} // namespace

namespace {

// The page lists every step and keeps an LCD picture only where the LCD changed, at most 200,
// saying how many more were left out, so a long run stays a page of a few MB.
TEST(ScriptRun, HtmlReportListsEveryStepAndCapsTheLcdPictures) {
    const std::string folder = testsupport::makeTempDir("html");
    std::string script;
    for (int i = 0; i < 250; ++i) script += "wait 0\n";
    script += "expect-hidden 0\nwait 0\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        runAgainstWindow(script, "", true,
                         [&](ScriptRun& run) {
                             run.htmlReportPath = folder + "/run.html";
                             // A new LCD after every step.
                             run.probes.lcdPicture = [] {
                                 static int count = 0;
                                 MonoPicture lcd{340, 120, std::vector<uint8_t>(340 * 120, 0)};
                                 lcd.dots[count++ % lcd.dots.size()] = 1;
                                 return lcd;
                             };
                         }),
        1);
    testing::internal::GetCapturedStderr();
    const std::string page = readText(folder + "/run.html");
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<tr class=\"step"), 252u);
    EXPECT_EQ(count("<tr class=\"step failed\" data-line=\"251\""), 1u);
    EXPECT_EQ(count("<tr class=\"step not-run\" data-line=\"252\""), 1u);
    EXPECT_EQ(count("<img class=\"lcd\""), 200u);
    EXPECT_NE(page.find("51 more LCD pictures are left out"), std::string::npos);
    // The page must load nothing from the network: no http, https or protocol-relative sources.
    for (const char* remote : {"http:", "https:", "src=\"//"})
        EXPECT_EQ(page.find(remote), std::string::npos) << "nothing fetched from " << remote;
    // 3 << 20 is 3 MiB, the page's size ceiling even with 200 pictures inlined.
    EXPECT_LT(page.size(), 3u << 20);
}

} // namespace
