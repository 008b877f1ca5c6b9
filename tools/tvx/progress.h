// The progress line of tvx's longer commands: one line on standard error, rewritten in
// place, such as "building game.tvx: 412 of 10000 files, 26.4 of 640.0 MiB (4%)".
//
// It appears only when standard error is a terminal, and only once the work has taken half a
// second, so that quick commands, scripts and logs never see it; it is redrawn at most ten
// times a second and erased when the work ends, before the command's own last line. Tests
// set TVX_PROGRESS_EVERY_MS=N to have it drawn from the start and at most every N ms.
#pragma once
#include <cstdint>
#include <string>

namespace Tvx {

// The text of the line: the items (when itemTotal is not 0, counted in units such as
// "files"), the bytes (when byteTotal is not 0), and the share done, taken from the bytes
// when there are any.
std::string ProgressText(const std::string& what, uint64_t items, uint64_t itemTotal, const char* unit,
                         uint64_t bytes, uint64_t byteTotal);

class Progress {
  public:
    // shown: whether the line may appear at all; by default, whether standard error is a
    // terminal.
    Progress(std::string what, uint64_t itemTotal, const char* unit, uint64_t byteTotal);
    Progress(std::string what, uint64_t itemTotal, const char* unit, uint64_t byteTotal, bool shown);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The work done so far; called from the thread that does it.
    void Update(uint64_t items, uint64_t bytes);
    // Goes on with another part of the work, with its own text and totals, on the same line
    // (and the same half second before it first appears).
    void Phase(std::string what, uint64_t itemTotal, const char* unit, uint64_t byteTotal);
    // The phase's text, so that callers that report (phase, done, total) can tell a new one.
    const std::string& What() const { return what_; }
    bool Shown() const { return shown_; }
    // A line of the caller's own making, drawn by the same rules.
    void Show(const std::string& line);
    // Draws line at once and ends it, so that it stays above what follows (on a terminal).
    void Keep(const std::string& line);
    // Erases the line, if it was drawn, so that what follows starts a clean line.
    void Finish();

  private:
    bool Due();
    void Draw(std::string line);

    std::string what_;
    uint64_t itemTotal_;
    const char* unit_;
    uint64_t byteTotal_;
    bool shown_;
    uint32_t started_;
    uint32_t firstDrawAfter_;
    uint32_t redrawEvery_;
    bool redrawNow_ = false;  // a new phase: its text at the next update
    uint32_t drawn_ = 0;
    size_t width_ = 0;  // of the line on the terminal; 0 while none is drawn
};

}  // namespace Tvx
