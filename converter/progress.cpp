/*
 * Formats a conversion's progress and repaints it on one terminal line. When the clock reaches
 * next_show_, show has format_progress build the text, draws it over the old one and sets the next
 * time; clear wipes what was drawn.
 */
#include "progress.h"

namespace zivuvi {
namespace {

// The line first appears this long after the start; each drawing then sets the next one kShowEvery
// later.
constexpr auto kQuietTime = std::chrono::seconds(1);
constexpr auto kShowEvery = std::chrono::milliseconds(250);

}  // namespace

ProgressLine::ProgressLine(std::FILE* terminal, std::int64_t total_bytes)
    : terminal_(terminal),
      total_bytes_(total_bytes),
      start_(std::chrono::steady_clock::now()),
      next_show_(start_ + kQuietTime) {}

int format_progress(char* out, std::size_t size, std::int64_t bytes_read, std::int64_t total_bytes,
                    double seconds) {
  const auto bytes = static_cast<double>(bytes_read);
  const bool megabytes = bytes >= 1e6;
  const double amount = bytes / (megabytes ? 1e6 : 1e3);
  const char* unit = megabytes ? "MB" : "kB";
  const double rate = seconds > 0 ? bytes / seconds : 0;
  const bool rate_in_megabytes = rate >= 1e6;
  const double rate_amount = rate / (rate_in_megabytes ? 1e6 : 1e3);
  const char* rate_unit = rate_in_megabytes ? "MB/s" : "kB/s";
  // An unknown size (-1) and an empty source (0) both skip the percentage, so nothing divides by
  // zero. It is cut, not rounded: 1,999,999 of 2,000,000 bytes shows 99%.
  if (total_bytes > 0) {
    return std::snprintf(out, size, "zivuvi: %.0f %s read (%d%%), %.0f %s", amount, unit,
                         static_cast<int>(100 * bytes_read / total_bytes), rate_amount, rate_unit);
  }
  return std::snprintf(out, size, "zivuvi: %.0f %s read, %.0f %s", amount, unit, rate_amount,
                       rate_unit);
}

void ProgressLine::show(std::int64_t bytes_read, std::chrono::steady_clock::time_point now) {
  next_show_ = now + kShowEvery;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char line[96];
  const int width = format_progress(line, sizeof line, bytes_read, total_bytes_, seconds);
  // Spaces cover what a longer line before left.
  std::fprintf(terminal_, "\r%s%*s", line, shown_width_ > width ? shown_width_ - width : 0, "");
  std::fflush(terminal_);
  // Keeps the widest text drawn, so that clear blanks all of it.
  if (width > shown_width_) shown_width_ = width;
}

void ProgressLine::clear() {
  // A second call, as from the destructor, writes nothing.
  if (shown_width_ == 0) return;
  std::fprintf(terminal_, "\r%*s\r", shown_width_, "");
  std::fflush(terminal_);
  shown_width_ = 0;
}

}  // namespace zivuvi
