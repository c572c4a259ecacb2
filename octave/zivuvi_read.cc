// zivuvi_read for Octave: the tool's reader, into a matrix in memory.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "conversion.h"
#include "platform.h"
#include "run.h"

// Octave's headers are not ours to hold to our warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wfloat-conversion"
#pragma GCC diagnostic ignored "-Wdeprecated"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <octave/oct.h>
#include <octave/quit.h>
#pragma GCC diagnostic pop

namespace {

// Octave's own indices are 64-bit: only the columns keep the file's bound.
constexpr zivuvi::Limits kMatrixLimits{INT64_MAX / 2, INT32_MAX - 1};

double* allocate_matrix(void* context, std::int64_t lines, std::int32_t columns) {
  auto& matrix = *static_cast<Matrix*>(context);
  try {
    matrix = Matrix(static_cast<octave_idx_type>(lines), static_cast<octave_idx_type>(columns));
  } catch (...) {  // std::bad_alloc, or Octave's own for a size past its index type
    return nullptr;
  }
  return matrix.fortran_vec();
}

// Ctrl-C: the read stops at the next block; octave_quit then raises it.
bool interrupt_pending() {
  return octave_signal_caught != 0;
}

[[noreturn]] void fail(zivuvi::Failure failure) {
  std::string message = zivuvi::message_of(failure);
  message.pop_back();  // the line feed
  error_with_id((std::string("zivuvi:") + zivuvi::identifier_of(failure)).c_str(), "%s",
                message.c_str());
}

}  // namespace

DEFUN_DLD(zivuvi_read, args, ,
          R"(-*- texinfo -*-
@deftypefn {} {@var{A} =} zivuvi_read (@var{path}, @var{dec_sep}, @var{delim})
Read the delimited text table of numbers in the file @var{path} into the
double matrix @var{A}, with one row per line of the table, as @code{dlmread}
gives it, on every processor, in memory that does not grow with the table
beyond @var{A} itself.

The first character of @var{dec_sep} is the table's decimal separator (the
point is always understood too), the first character of @var{delim} its field
delimiter.  @var{path} may name a pipe, such as @file{/dev/stdin}.  The rules
are those of the @command{zivuvi} tool, so that @code{zivuvi_read (path, sep,
delim)} equals @code{load (file).'} for the file the tool writes from the same
table:

@itemize
@item The first line fixes the number of columns: one more than its
delimiters.  Every line gives exactly that many values: missing and empty
fields read 0, fields beyond are ignored; header and blank lines give zeros.

@item A number is an optional sign, digits with at most one decimal point
and an optional exponent, after leading white space; text after it is
ignored, and a field without one reads 0.  @code{+INF}, @code{-INF},
@code{+NAN} and @code{-NAN} are infinity and not-a-number.  The first 19
significant digits count, and the value is correctly rounded.

@item A UTF-8 byte-order mark is passed over, and a source that starts with a
UTF-16 one is read as the text it encodes.  Carriage returns are dropped, a
byte 0x1A ends the text, a zero byte cuts its line, and a line that starts
with one ends the table.
@end itemize

The environment variable @env{ZIVUVI_THREADS} sets the number of threads, as
for the tool.  A failure raises an error whose identifier is
@code{zivuvi:@var{name}} and whose message is the tool's, such as
@code{zivuvi:cannot_read_source}, "Error - can't read source file!".

Example: a logger's export with a decimal comma and semicolons

@example
@group
A = zivuvi_read ("logger.csv", ",", ";");
plot (A(2:end, 1), A(2:end, 2));
@end group
@end example
@seealso{dlmread, csvread, textscan, importdata}
@end deftypefn)") {
  if (args.length() > 3) print_usage();
  if (args.length() < 3) fail(zivuvi::Failure::not_enough_parameters);
  const std::string path = args(0).xstring_value("zivuvi_read: PATH must be a string");
  const std::string decimal_separator =
      args(1).xstring_value("zivuvi_read: DEC_SEP must be a string");
  const std::string delimiter = args(2).xstring_value("zivuvi_read: DELIM must be a string");
  if (!zivuvi::is_usable_separator(decimal_separator)) {
    fail(zivuvi::Failure::invalid_decimal_separator);
  }
  if (!zivuvi::is_usable_separator(delimiter)) fail(zivuvi::Failure::invalid_delimiter);

  zivuvi::Tuning tuning = zivuvi::kDefaultTuning;
  tuning.threads = zivuvi::thread_count(std::getenv("ZIVUVI_THREADS"));
  tuning.stop_requested = interrupt_pending;
  Matrix matrix;
  zivuvi::Failure failure;
  {
    zivuvi::File source(zivuvi::open_source_without_waiting(path.c_str()));
    if (source.get() == nullptr || !zivuvi::holds_data(source.get())) {
      failure = zivuvi::Failure::cannot_read_source;
    } else {
      failure = zivuvi::read_table(
          source.get(), zivuvi::Settings{decimal_separator[0], delimiter[0], ""}, kMatrixLimits,
          tuning, zivuvi::MatrixRequest{allocate_matrix, &matrix});
    }
  }
  octave_quit();
  if (failure != zivuvi::Failure::none) fail(failure);
  return octave_value(matrix);
}
