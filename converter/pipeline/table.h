// A table opened, its first line read and its lines converted into any
// sink, on the threads the tuning asks for: what writing a file and reading
// into memory share.
#pragma once

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <optional>

#include "conversion.h"
#include "line_converter.h"
#include "line_steps.h"
#include "pipeline.h"

namespace zivuvi {

// The quick paths and the kernels multiply and divide in double, which
// rounds as the floating-point environment says, and Octave lets a user
// change that (fesetround). The values are defined as rounded to nearest: a
// conversion runs in that mode, its threads too (they take the mode of the
// thread that starts them), and the caller's mode comes back after.
class RoundingToNearest {
 public:
  RoundingToNearest() : callers_(std::fegetround()) {
    if (callers_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~RoundingToNearest() {
    if (callers_ != FE_TONEAREST) std::fesetround(callers_);
  }
  RoundingToNearest(const RoundingToNearest&) = delete;
  RoundingToNearest& operator=(const RoundingToNearest&) = delete;

 private:
  const int callers_;
};

// What the first line fixes for the whole table.
struct TableStart {
  Failure failure;
  std::int32_t columns = 0;
  FieldRules rules{};
  Limits limits{0, 0};                 // within what the file format can give
  std::int64_t first_line_length = 0;  // bytes
};

// values_cap: the most values the file can take.
TableStart start_table(TextSource& text, const ReadingRules& rules, const Limits& limits,
                       std::int64_t values_cap);

// The lines a conversion will take, by the same rules, converting nothing.
Failure count_lines(TextSource& source, const FieldRules& rules, const Limits& limits,
                    std::int64_t& lines);

// Converts every line into the sink, on the threads the tuning asks for.
template <class Sink>
Failure convert_body(TextSource& text, Sink& sink, const TableStart& start, const Tuning& tuning,
                     DroppedData* dropped, std::int64_t& lines) {
  // A source that the first block holds whole is done before threads would
  // have started; a line wider than a chunk goes to them in pieces. One
  // thread cuts the same chunks and converts them in place.
  const std::size_t chunk_lines = Pipeline::chunk_lines(tuning, start.columns);
  std::optional<Pipeline> pipeline;
  if (tuning.threads > 1 && !text.text_ended()) {
    pipeline.emplace(tuning, start.columns, start.rules, ValuesOutlet::of(sink), text, dropped);
    if (!pipeline->has_threads()) pipeline.reset();
  }
  tuning.threads_started();
  ConvertingStep<Sink> converting(sink, start.columns, start.rules, pipeline ? &*pipeline : nullptr,
                                  dropped);
  return take_all_lines(text, start.limits,
                        static_cast<std::int64_t>(std::max<std::size_t>(chunk_lines, 1)),
                        tuning.chunk_size, converting, lines);
}

}  // namespace zivuvi
