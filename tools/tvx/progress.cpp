/*
 * Formats a progress line and rewrites it in place on standard error by returning the cursor with
 * \r. Update and Show first ask Due, which applies the delays, and then hand their text to Draw;
 * Keep goes to Draw without asking. width_ ties them together: Draw sets it to the length now on
 * the terminal, Due takes 0 as nothing drawn, and Keep and Finish put it back to 0. The state has
 * no lock, so one thread must make the calls.
 */
#include "tools/tvx/progress.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "vexil/os/console.h"
#include "vexil/os/time.h"

namespace Tvx {

namespace {

constexpr uint32_t kFirstDrawAfterMs = 500;
constexpr uint32_t kRedrawEveryMs = 100;

// TVX_PROGRESS_EVERY_MS=N draws the line from the start and then at most every N ms, so that
// tests see work of a few milliseconds drawn.
bool TestTiming(uint32_t* every) {
    const char* text = std::getenv("TVX_PROGRESS_EVERY_MS");
    // A leading digit is required because strtoul alone would also take blanks or a sign. On false
    // *every is untouched, so the constructor's default stays.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    *every = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return true;
}

std::string Size(uint64_t bytes) {
    char text[32];
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::snprintf(text, sizeof(text), "%.1f", mib);
    return text;
}

}  // namespace

std::string ProgressText(const std::string& what, uint64_t items, uint64_t itemTotal, const char* unit,
                         uint64_t bytes, uint64_t byteTotal) {
    std::string text = what + ":";
    if (itemTotal != 0) text += " " + std::to_string(items) + " of " + std::to_string(itemTotal) + " " + unit;
    if (byteTotal != 0) {
        if (itemTotal != 0) text += ",";
        text += " " + Size(bytes) + " of " + Size(byteTotal) + " MiB";
    }
    const uint64_t done = byteTotal != 0 ? bytes : items;
    const uint64_t total = byteTotal != 0 ? byteTotal : itemTotal;
    if (total != 0) {
        // Clamped first, so work that outgrows its total shows 100%; the division rounds down, so
        // 412 of 10000 gives 4.
        const uint64_t percent = (done >= total ? total : done) * 100 / total;
        text += " (" + std::to_string(percent) + "%)";
    }
    return text;
}

Progress::Progress(std::string what, uint64_t itemTotal, const char* unit, uint64_t byteTotal)
    : Progress(std::move(what), itemTotal, unit, byteTotal, VOs::StandardErrorIsTerminal()) {}

Progress::Progress(std::string what, uint64_t itemTotal, const char* unit, uint64_t byteTotal, bool shown)
    : what_(std::move(what)),
      itemTotal_(itemTotal),
      unit_(unit),
      byteTotal_(byteTotal),
      shown_(shown),
      started_(VOs::TickCount()),
      firstDrawAfter_(kFirstDrawAfterMs),
      redrawEvery_(kRedrawEveryMs) {
    if (TestTiming(&redrawEvery_)) firstDrawAfter_ = 0;
}

Progress::~Progress() {
    Finish();
}

bool Progress::Due() {
    if (!shown_) return false;
    const uint32_t now = VOs::TickCount();
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps between the
    // two readings.
    if (now - started_ < firstDrawAfter_) return false;
    // A new phase skips the redraw interval, but not the first delay above.
    if (width_ != 0 && !redrawNow_ && now - drawn_ < redrawEvery_) return false;
    drawn_ = now;
    redrawNow_ = false;
    return true;
}

void Progress::Draw(std::string line) {
    const size_t width = line.size();
    // Blanks over what is left of a longer line before.
    if (width < width_) line.append(width_ - width, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    // The unpadded length: after 30 characters, a line of 20 gets 10 blanks, and the next one is
    // measured against 20.
    width_ = width;
}

void Progress::Update(uint64_t items, uint64_t bytes) {
    if (Due()) Draw(ProgressText(what_, items, itemTotal_, unit_, bytes, byteTotal_));
}

void Progress::Show(const std::string& line) {
    if (Due()) Draw(line);
}

void Progress::Keep(const std::string& line) {
    if (!shown_) return;
    Draw(line);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    width_ = 0;
}

void Progress::Phase(std::string what, uint64_t itemTotal, const char* unit, uint64_t byteTotal) {
    what_ = std::move(what);
    itemTotal_ = itemTotal;
    // Only the pointer is kept, so the string must outlive its use here.
    unit_ = unit;
    byteTotal_ = byteTotal;
    redrawNow_ = true;
}

void Progress::Finish() {
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stderr);
    width_ = 0;
}

}  // namespace Tvx
