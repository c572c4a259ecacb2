#include <memory>
#include <new>

#include "conversion.h"
#include "matrix_sink.h"
#include "parts.h"
#include "platform.h"
#include "table.h"

namespace zivuvi {
namespace {

// Values of whole lines converted on this thread, gathered before they go
// out into a matrix column by column: as many as a chunk holds.
constexpr std::size_t kMatrixStagingSize = 64 * 1024;

}  // namespace

Failure read_table(std::FILE* source, const ReadingRules& rules, const Limits& limits,
                   const Tuning& tuning, const MatrixRequest& request, Outcome* outcome) {
  const RoundingToNearest rounding;
  // The matrix is sized by a count of the lines, which needs a source that
  // can be read twice: a pipe is first copied to a temporary file.
  File copy(nullptr);
  if (!can_seek(source)) {
    const Failure copied = copy_to_temporary_file(source, tuning.stop_requested, copy);
    if (copied != Failure::none) return copied;
    source = copy.get();
  }
  TextSource text;
  Failure failure = open_table(text, source, rules, tuning);
  if (failure != Failure::none) return failure;
  // Memory takes what the limits allow.
  const TableStart start = start_table(text, rules, limits, INT64_MAX);
  if (start.failure != Failure::none) return start.failure;
  if (outcome != nullptr) outcome->columns = start.columns;
  std::int64_t counted_lines = 0;
  failure = count_lines_in_parts(text, start.rules, start.limits, tuning, counted_lines);
  if (failure != Failure::none) return failure;
  double* data = request.allocate(request.context, counted_lines, start.columns);
  if (data == nullptr) return Failure::source_too_large;
  advise_huge_pages(data, static_cast<std::size_t>(counted_lines) *
                              static_cast<std::size_t>(start.columns) * sizeof(double));
  MatrixSink sink{data, counted_lines, start.columns};
  std::unique_ptr<unsigned char[]> staging(
      new (std::nothrow) unsigned char[kMatrixStagingSize * kValueSize]);
  if (staging != nullptr) stage_in(sink, staging.get(), kMatrixStagingSize * kValueSize);
  std::int64_t lines = 0;
  failure = convert_body(text, sink, start, tuning,
                         outcome != nullptr ? &outcome->dropped : nullptr, lines);
  if (sink.staging_size != 0) flush_matrix(sink);
  // Memory takes every value: only a source that changed since the count
  // overflows the matrix or gives fewer lines.
  if (sink.failed || lines != counted_lines) return Failure::cannot_read_source;
  return failure;
}

}  // namespace zivuvi
