// One run of the tool: the command line, the files, the conversion, and the
// one message that tells a failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "conversion.h"
#include "dropped_data.h"
#include "platform.h"

namespace zivuvi {

enum class Request : std::uint8_t { convert, help, version };

// The command line: options, then the five arguments (and any after them:
// option words take effect, others are ignored).
struct CommandLine {
  Request request = Request::convert;
  Failure failure = Failure::none;  // an unknown option, or one without its value
  std::string bad_option;           // which
  FileFormat format = FileFormat::octave_binary;
  bool format_named = false;
  bool read_nan_inf_words = false;               // --nan-inf
  bool quotes = false;                           // --quotes
  bool gzip = false;                             // -z
  bool lines_as_rows = false;                    // --lines-as-rows
  bool quiet = false;                            // -q, --quiet: no warnings
  std::int64_t skip_lines = 0;                   // --skip N
  int count = 0;                                 // arguments from src_path on
  const NativeChar* const* arguments = nullptr;  // arguments[0] is src_path
};

// Options begin with '-' and come first; "--" ends them. An unknown one is a
// usage error, except as the first of exactly five arguments: that has always
// been a source path. After the five arguments, an option word takes effect
// as before them, and any other word is ignored.
CommandLine read_command_line(int argc, const NativeChar* const* argv);

// What a run tells on standard error beyond its fixed message: the second
// line of a failure, and warnings.
struct Report {
  std::string detail;  // why it failed, GNU style: "zivuvi: nope.csv: No such file or directory"
  bool usage = false;  // point to --help
  bool mat_extension = false;  // a .mat destination in Octave's own format
  std::string destination;
  std::int64_t skip_lines = 0;
  std::int32_t columns = 0;
  DroppedData dropped;
};

// Prints the help or the version. False when standard output could not take
// it.
bool answer(std::FILE* out, Request request);

// Everything between the command line and the exit status. Prints nothing on
// standard output; progress_terminal, when not null, shows the progress of a
// long run.
Failure run(const CommandLine& command_line, const Limits& limits, const Tuning& tuning,
            std::FILE* progress_terminal, Report& report);

// The lines of the report, on `out`: for a failure its detail and the pointer
// to --help; after a run, the warnings, unless quiet.
void print_report(std::FILE* out, Failure failure, const Report& report, bool quiet);

// Where the messages go: standard output, unless it is the data itself (the
// destination, or the file the source or destination names), which a message
// would corrupt; standard error then.
std::FILE* message_stream(const CommandLine& command_line);

// The banner, the usage line and the failure's message.
void report_failure(std::FILE* out, Failure failure);

}  // namespace zivuvi
