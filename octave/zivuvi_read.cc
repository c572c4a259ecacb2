// zivuvi_read for Octave: the tool's reader, into a matrix in memory.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "conversion.h"
#include "dropped_data.h"
#include "failure.h"
#include "platform.h"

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

// The matrix's memory as Octave's arrays take it over (operator new), not
// cleared first: read_table writes every value, and clearing 8 bytes a value
// took as long as converting them.
double* allocate_matrix(void* context, std::int64_t lines, std::int32_t columns) {
  auto& matrix = *static_cast<Matrix*>(context);
  std::allocator<double> allocator;
  try {
    const dim_vector dimensions(static_cast<octave_idx_type>(lines),
                                static_cast<octave_idx_type>(columns));
    // safe_numel multiplies rows by columns with an overflow check and throws when the product
    // does not fit the index type, so a table too large ends in the catch and not in a short
    // allocation.
    const auto values = static_cast<std::size_t>(dimensions.safe_numel());
    const auto give_back = [&](double* data) { allocator.deallocate(data, values); };
    // Until the array takes the memory over, this pointer gives it back if building the array
    // throws. The deleter carries the number of values because deallocate must be told the same
    // count as allocate.
    std::unique_ptr<double, decltype(give_back)> data(allocator.allocate(values), give_back);
    const Array<double> owner(data.get(), dimensions);
    // Must follow the array's construction: released earlier, the memory would leak on a throw;
    // not released, it would be freed twice.
    data.release();  // the array's now
    matrix = Matrix(owner);
  } catch (...) {  // std::bad_alloc, or Octave's own for a size past its index type
    return nullptr;
  }
  // fortran_vec copies the values when another array shares them. Here owner is already gone with
  // the try block, so matrix is the sole holder and the pointer is to the memory allocated above.
  return matrix.fortran_vec();
}

// Ctrl-C: the read stops at the next block; octave_quit then raises it.
bool interrupt_pending() {
  // The flag is only read, not cleared, so that octave_quit still finds it set after the read has
  // stopped.
  return octave_signal_caught != 0;
}

// The tool's warning in Octave's words: its options as name and value.
std::string in_octave_terms(std::string text) {
  for (const auto& [tool, octave] : {std::pair<std::string, std::string>{"--skip N", "\"Skip\", N"},
                                     {"--quotes", "\"Quotes\", true"},
                                     {"--nan-inf", "\"NanInf\", true"}}) {
    const std::size_t at = text.find(tool);
    // Only the first place is replaced, and a text without the option stays as it is: "use
    // --quotes" becomes "use "Quotes", true".
    if (at != std::string::npos) text.replace(at, tool.size(), octave);
  }
  return text;
}

// "zivuvi_read: " and why, naming the path where it is the path's fault; the
// identifier names the failure as the tool's message does.
[[noreturn]] void fail(zivuvi::Failure failure, const std::string& why) {
  // The text goes in through %s, so that a percent sign in a path is printed and not taken as a
  // format. error_with_id throws, which keeps the promise of noreturn.
  error_with_id((std::string("zivuvi:") + zivuvi::identifier_of(failure)).c_str(),
                "zivuvi_read: %s", why.c_str());
}

// The tool's fixed message as a reason: "invalid delimiter".
std::string reason_of(zivuvi::Failure failure) {
  std::string message = zivuvi::message_of(failure);
  // "Error - invalid delimiter!" and its line feed are 27 characters; from position 8, 27 - 10 =
  // 17 are kept: "invalid delimiter". A message without this head and tail would be cut in the
  // wrong places.
  message = message.substr(8, message.size() - 10);  // "Error - " and "!\n"
  return message;
}

std::string lower_case(std::string text) {
  for (char& c : text)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

}  // namespace

DEFUN_DLD(zivuvi_read, args, ,
          R"(-*- texinfo -*-
@deftypefn  {} {@var{A} =} zivuvi_read (@var{path})
@deftypefnx {} {@var{A} =} zivuvi_read (@var{path}, @var{dec_sep}, @var{delim})
@deftypefnx {} {@var{A} =} zivuvi_read (@dots{}, @var{name}, @var{value}, @dots{})
Read the delimited text table of numbers in the file @var{path} into the
double matrix @var{A}, with one row per line of the table, as @code{dlmread}
gives it, on every processor, in memory that does not grow with the table
beyond @var{A} itself.

The first character of @var{dec_sep} is the table's decimal separator (the
point is always understood too), the first character of @var{delim} its field
delimiter (@qcode{"\\t"} is a tab); without them, a point and a comma.
@var{path} may name a pipe or a FIFO, such as @file{/dev/stdin}: it is first
kept in a temporary file in @env{TMPDIR}, which nothing outlives.

Options, as name and value pairs, in any letter case:

@table @asis
@item @qcode{"Skip"}, @var{n}
Pass over the first @var{n} lines (a title, a header); the line after them
fixes the columns.

@item @qcode{"Quotes"}, @var{tf}
Drop the double quotes around fields; a delimiter between them belongs to the
field, as in @code{"1,5","2,25"} with a comma as both.

@item @qcode{"NanInf"}, @var{tf}
Read @code{Inf}, @code{NaN}, @code{nan(@dots{})}, @code{NA}, @code{1.#INF},
@code{#N/A} and the like, in any letter case, as infinity and not-a-number
when they fill a field.
@end table

The rules are those of the @command{zivuvi} tool (its manual page,
@command{man zivuvi}, has them in full), so that @code{zivuvi_read} equals
@code{load (file).'} for the file the tool writes from the same table with
the same options.  In short: the first line fixes the number of columns (one
more than its delimiters); every line gives exactly that many values, missing
and empty fields reading 0; a number is an optional sign, digits with at most
one decimal point and an optional exponent, and a field without one reads 0;
carriage returns are dropped and a UTF-8 or UTF-16 byte-order mark is
understood.  Fields beyond the first line's count, and fields after the first
line with text and no number, raise a warning (@qcode{"zivuvi:dropped_fields"},
@qcode{"zivuvi:fields_without_number"}) that names the first place.

The environment variable @env{ZIVUVI_THREADS} sets the number of threads.
Ctrl-C stops a read within a fraction of a second, with every file closed.
An error's message begins @qcode{"zivuvi_read: "} and names the path and the
reason; its identifier is @code{zivuvi:@var{name}}, such as
@code{zivuvi:cannot_read_source} or @code{zivuvi:invalid_data}.

Example: a logger's export with a title line, a header and units, a decimal
comma and semicolons

@example
@group
A = zivuvi_read ("logger.csv", ",", ";", "Skip", 3);
plot (A(:, 1), A(:, 2));
@end group
@end example
@seealso{dlmread, csvread, textscan, importdata}
@end deftypefn)") {
  const octave_idx_type count = args.length();
  if (count < 1) print_usage();
  const std::string path = args(0).xstring_value("zivuvi_read: PATH must be a string");
  // zivuvi_read (path), (path, dec_sep, delim), either followed by options.
  const bool separators_given =
      count >= 3 && !(args(1).is_string() && (lower_case(args(1).string_value()) == "skip" ||
                                              lower_case(args(1).string_value()) == "quotes" ||
                                              lower_case(args(1).string_value()) == "naninf"));
  // A second argument that is an option name means no separators were given: (path, "Skip", 3) has
  // its options from index 1, (path, ",", ";", "Skip", 3) from index 3.
  const octave_idx_type first_option = separators_given ? 3 : 1;
  // Options come in pairs. This also turns away a path with a single further argument: 2 - 1 = 1
  // is odd.
  if ((count - first_option) % 2 != 0) print_usage();
  const std::string decimal_separator =
      separators_given ? args(1).xstring_value("zivuvi_read: DEC_SEP must be a string") : ".";
  std::string delimiter =
      separators_given ? args(2).xstring_value("zivuvi_read: DELIM must be a string") : ",";
  // A single-quoted '\t' arrives as a backslash and a t, a double-quoted one as the tab itself;
  // both end as a tab. Without this, delimiter[0] would be the backslash.
  if (delimiter == "\\t") delimiter = "\t";
  zivuvi::ReadingRules rules{'.', ','};
  // The even count checked above guarantees a value at i + 1. An option given twice keeps its last
  // value.
  for (octave_idx_type i = first_option; i < count; i += 2) {
    const std::string name =
        lower_case(args(i).xstring_value("zivuvi_read: option names must be strings"));
    if (name == "skip") {
      const double lines = args(i + 1).xdouble_value("zivuvi_read: Skip must be a number");
      // Written as a negation so that NaN, which is not >= 0 either, is refused. -1 fails the
      // first test; 2.5 fails the second, as it comes back from the integer as 2.
      if (!(lines >= 0 && lines == static_cast<double>(static_cast<std::int64_t>(lines)))) {
        error("zivuvi_read: Skip must be a whole number of lines, 0 or more");
      }
      rules.skip_lines = static_cast<std::int64_t>(lines);
    } else if (name == "quotes") {
      rules.quotes = args(i + 1).xbool_value("zivuvi_read: Quotes must be true or false");
    } else if (name == "naninf") {
      rules.read_nan_inf_words =
          args(i + 1).xbool_value("zivuvi_read: NanInf must be true or false");
    } else {
      error("zivuvi_read: unknown option '%s' (Skip, Quotes and NanInf are)",
            args(i).string_value().c_str());
    }
  }
  // Checked before the source is opened, so a bad separator is reported even when the path is
  // wrong as well.
  if (!zivuvi::is_usable_separator(decimal_separator)) {
    fail(zivuvi::Failure::invalid_decimal_separator,
         "invalid decimal separator: it must be one byte of the text");
  }
  if (!zivuvi::is_usable_separator(delimiter)) {
    fail(zivuvi::Failure::invalid_delimiter, "invalid delimiter: it must be one byte of the text");
  }
  rules.decimal_separator = decimal_separator[0];
  rules.delimiter = delimiter[0];

  zivuvi::Tuning tuning = zivuvi::kDefaultTuning;
  tuning.threads = zivuvi::thread_count(std::getenv("ZIVUVI_THREADS"));
  tuning.stop_requested = interrupt_pending;
  Matrix matrix;
  zivuvi::Failure failure;
  zivuvi::Outcome outcome;
  {
    // Cleared so that a value found in errno later was set after this point and is not left from
    // earlier work.
    errno = 0;
    zivuvi::File source(zivuvi::open_source_without_waiting(path.c_str()));
    if (source.get() == nullptr || !zivuvi::holds_data(source.get())) {
      failure = zivuvi::Failure::cannot_read_source;
      // A failed open leaves its reason in errno; a source that opened but does not pass
      // holds_data is given EISDIR, which strerror words as a directory.
      outcome.error_number = source.get() == nullptr ? errno : EISDIR;
    } else {
      failure = zivuvi::read_table(source.get(), rules, kMatrixLimits, tuning,
                                   zivuvi::MatrixRequest{allocate_matrix, &matrix}, &outcome);
      // When the outcome carries no error number, errno stands in; if that is 0 too, the message
      // below says "cannot be read".
      if (failure == zivuvi::Failure::cannot_read_source && outcome.error_number == 0) {
        outcome.error_number = errno;
      }
    }
  }
  // Raises a pending Ctrl-C: after the block, so the source is out of scope when the exception
  // leaves, and before the switch, so a read the user stopped ends as an interrupt and not as a
  // failure.
  octave_quit();
  // fail does not return, so the code after the switch runs only when the read succeeded.
  switch (failure) {
    case zivuvi::Failure::none:
      break;
    case zivuvi::Failure::cannot_read_source:
      fail(failure, path + ": " +
                        (outcome.error_number != 0 ? std::strerror(outcome.error_number)
                                                   : "cannot be read"));
    case zivuvi::Failure::invalid_data:
      fail(failure, path + ": no first line of at least two characters" +
                        (rules.skip_lines > 0 ? " after the lines skipped" : ""));
    default:
      fail(failure, path + ": " + reason_of(failure));
  }
  for (const zivuvi::DroppedWarning& warning :
       zivuvi::dropped_warnings(outcome.dropped, rules.skip_lines, outcome.columns)) {
    warning_with_id(warning.id, "zivuvi_read: %s: %s", path.c_str(),
                    in_octave_terms(warning.text).c_str());
  }
  // The value shares the matrix's memory by reference count, so returning it does not copy the
  // table.
  return octave_value(matrix);
}
