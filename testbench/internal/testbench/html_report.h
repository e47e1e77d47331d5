// --html-report: the run told on one self-contained page (no network, opens from file://): a
// summary, the timeline of every step with the packets and MCU events between them and their
// meanings, the LCD as a small picture wherever it changed, and at a failure its pictures.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "testbench/junit_report.h"
#include "testbench/script.h"

namespace testbench {

// The steps as they ran, each with the LCD when it had changed since the step before. Kept only
// for a run that writes the page; pictures beyond kMaxLcdPictures are counted, not kept, so a
// long streaming run stays a page of a few MB.
class Timeline {
  public:
    static constexpr size_t kMaxLcdPictures = 200;
    explicit Timeline(bool keep) : keep_(keep) {}
    // Script thread; lcd: the LCD after the step (null: the front end cannot tell).
    void add(const Outcome& outcome, const MonoPicture* lcd);

    struct Entry {
        Outcome outcome;
        std::vector<uint8_t> lcdPng; // empty: unchanged, or left out
    };
    const std::vector<Entry>& entries() const { return entries_; }
    size_t lcdPicturesLeftOut() const { return leftOut_; }

  private:
    bool keep_;
    std::vector<Entry> entries_;
    std::vector<uint8_t> lastDots_;
    size_t pictures_ = 0;
    size_t leftOut_ = 0;
};

// The page, put in place whole at run.htmlReportPath; false with the reason on stderr.
bool writeHtmlReport(const ScriptRun& run, time_t started, uint64_t ranMs, bool failed,
                     const Timeline& timeline);

} // namespace testbench
