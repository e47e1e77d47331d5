// What a failed step leaves for a person to see: the LCD and the panel as pictures, and for a
// picture check the expected, actual and diff pictures, in the run's artifacts folder (never
// beside a golden). The picture checks live here because they write most of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testbench/golden.h"
#include "testbench/script.h"

namespace testbench {

struct Evidence {
    std::string folder; // made when the first file goes into it
    bool updateGoldens = false;
    std::vector<std::string> goldensWritten; // --update-goldens: listed when the run ends
};

// "FOLDER/STEM-LINE-WHAT.png" for the step: a listing of the folder reads in script order.
std::string evidencePath(const Evidence& evidence, const ScriptStep& step, const char* what);

// The LCD as decoded (null: none) and the panel as shown at a failed step, each named in *files
// once written; a picture that cannot be written is one line on stderr and is left out.
void keepFailureEvidence(const Evidence& evidence, const ScriptStep& step, const MonoPicture* lcd,
                         std::vector<std::string>* files);

// Polls ready until it holds or timeoutMs passed (a stop request ends it early); checks once
// even for 0 ms.
bool waitFor(const std::function<bool()>& ready, uint32_t timeoutMs);

// expect-lcd and expect-screen: false with the message; the pictures they wrote in *files.
bool expectLcd(Evidence& evidence, const ScriptStep& step, const ScriptProbes& probes,
               std::string* message, std::vector<std::string>* files);
bool expectScreen(Evidence& evidence, const ScriptStep& step, std::string* message,
                  std::vector<std::string>* files);

// The file's bytes, for a page that carries its pictures inline; empty when unreadable.
std::vector<uint8_t> readEvidence(const std::string& path);

} // namespace testbench
