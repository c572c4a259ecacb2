/*
 * Turns a command line into one conversion and the messages about it. read_command_line sorts the
 * words into options and arguments; run checks them, opens the files, has convert_table do the
 * work and leaves the wording of what went wrong in a Report, which print_report writes out
 * afterwards. In run, the checks on the arguments come first, then the source is opened and its
 * table examined, and a regular destination is opened only after that, because writing replaces
 * its content.
 */
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>

#include "common_number.h"
#include "compressed_stream.h"
#include "line_rules.h"
#include "mat73_file.h"
#include "platform.h"

namespace zivuvi {
namespace {

// Callers match these texts, and those of kFailureTexts, exactly: the program
// name in the usage line is zivuvi.exe on every platform, and every message
// goes to standard output unless that is the data. Keep them as they are.
constexpr char kBanner[] =
    "zivuvi 1.0 - converts a delimited text table into an Octave binary data file\n";
// Printed by report_failure between the banner and the failure's text. It names no options, unlike
// kHelp.
constexpr char kUsage[] = "usage: zivuvi.exe src_path dest_path dec_sep delim var_ident\n\n";

constexpr char kHelp[] =
    "usage: zivuvi [options] src_path dest_path dec_sep delim var_ident\n"
    "\n"
    "Converts the text table src_path (one record a line, fields cut by the\n"
    "first character of delim, decimals marked by the first character of\n"
    "dec_sep or a point) into dest_path, one double matrix named var_ident,\n"
    "one row per column of the table and one column per line (K x L for a\n"
    "table of L lines and K columns; --lines-as-rows gives L x K).\n"
    "\n"
    "src_path - reads standard input, dest_path - writes standard output;\n"
    "delim \\t is a tab. Example, a table with a decimal comma and semicolons:\n"
    "  zivuvi data.csv data.bin , ';' data\n"
    "\n"
    "options (before the five arguments or after them):\n"
    "  -binary               write Octave's binary data format (the default)\n"
    "  -v6, -6, -mat-binary  write a MAT-file (level 5), which MATLAB, Octave,\n"
    "                        Python (scipy), Julia and R load; var_ident must\n"
    "                        then be a MATLAB name\n"
    "  -v7, -7, -mat7-binary write a compressed MAT-file, as MATLAB's save does;\n"
    "                        a file, not a pipe\n"
    "  -v7.3, -7.3           write a MATLAB 7.3 MAT-file (HDF5), for tables\n"
    "                        beyond -v6's and -v7's 4 GiB; a file, not a pipe\n"
    "  -z                    write the file gzip-compressed, which Octave's\n"
    "                        load reads as it is (as its save -z writes); with\n"
    "                        -v7.3, the dataset in deflated chunks\n"
    "  --skip N              pass over the first N lines (a title, a header);\n"
    "                        the line after them fixes the columns\n"
    "  --quotes              drop the double quotes around fields; a delimiter\n"
    "                        between them belongs to the field (\"1,5\",\"2,25\")\n"
    "  --lines-as-rows       write the matrix one row per line (L x K), as the\n"
    "                        table stands\n"
    "  --nan-inf             read Inf, -inf, NaN, nan(...), NA, 1.#INF, 1.#IND,\n"
    "                        #N/A, #DIV/0! and the like, in any case, as\n"
    "                        infinity and not-a-number when they fill a field\n"
    "  -q, --quiet           no warnings about dropped fields\n"
    "  -h, --help            show this help and exit\n"
    "  --version             show the version and exit\n"
    "  --                    end of options\n"
    "\n"
    "environment: ZIVUVI_THREADS=N converts on N threads (1 to 64).\n"
    "See man zivuvi for the reading rules and the messages.\n";
constexpr char kVersion[] =
    "zivuvi 1.0\n"
    "Copyright (c) 2026 The zivuvi authors\n"
    "License MIT: <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace

namespace {

// What the caller does next: none means the word is no option, taken that it has been applied,
// takes_value that the next word belongs to it, and stop that the remaining words are not to be
// read.
enum class OptionWord : std::uint8_t { none, taken, takes_value, stop };

// Applies one option word; takes_value for --skip, whose value follows.
OptionWord take_option(CommandLine& command_line, const std::string& option) {
  if (option == "-binary") {
    command_line.format = FileFormat::octave_binary;
  } else if (option == "-v6" || option == "-6" || option == "-mat-binary") {
    command_line.format = FileFormat::mat_level5;
  } else if (option == "-v7" || option == "-7" || option == "-mat7-binary") {
    command_line.format = FileFormat::mat7;
  } else if (option == "-v7.3" || option == "-7.3") {
    command_line.format = FileFormat::mat73;
  } else if (option == "-z") {
    command_line.gzip = true;
  } else if (option == "--nan-inf") {
    command_line.read_nan_inf_words = true;
  } else if (option == "--quotes") {
    command_line.quotes = true;
  } else if (option == "--lines-as-rows") {
    command_line.lines_as_rows = true;
  } else if (option == "-q" || option == "--quiet") {
    command_line.quiet = true;
  } else if (option == "--skip") {
    // Nothing is stored yet: this function sees one word only, so the caller fetches the number
    // and hands it to take_skip.
    return OptionWord::takes_value;
  } else if (option == "-h" || option == "--help") {
    // Help and version end the reading at once, so a mistake in a later word does not keep the
    // user from the text.
    command_line.request = Request::help;
    return OptionWord::stop;
  } else if (option == "--version") {
    command_line.request = Request::version;
    return OptionWord::stop;
  } else {
    return OptionWord::none;
  }
  // What gets this far and is not in this list names a format. An explicit -binary counts as well,
  // which is how run tells a chosen Octave format from the default one. A new option that does not
  // choose a format must be added to the list.
  if (option != "--nan-inf" && option != "--quotes" && option != "-q" && option != "--quiet" &&
      option != "-z" && option != "--lines-as-rows") {
    command_line.format_named = true;
  }
  return OptionWord::taken;
}

// --skip's value: a whole number of lines.
bool take_skip(CommandLine& command_line, const std::string& value) {
  // Eighteen digits give at most 999,999,999,999,999,999, which fits in 64 signed bits, so the sum
  // below cannot overflow; with nineteen it could.
  if (value.empty() || value.size() > 18) return false;
  std::int64_t lines = 0;
  // Each digit moves the earlier ones up a place: "12" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
  // One character that is no digit refuses the whole value and leaves skip_lines as it was.
  for (const char c : value) {
    if (digit_value(c) >= 10) return false;
    lines = lines * 10 + digit_value(c);
  }
  command_line.skip_lines = lines;
  return true;
}

}  // namespace

// Reads option words up to the first word that is none, then the words after the fifth argument.
// The result's arguments point into argv, so argv must outlive it. A failure, or a help or version
// request before the arguments, returns before count and arguments are assigned.
CommandLine read_command_line(int argc, const NativeChar* const* argv) {
  CommandLine command_line;
  const auto fail = [&](const std::string& option) {
    command_line.failure = Failure::unknown_option;
    command_line.bad_option = option;
    return command_line;
  };
  int i = 1;
  for (; i < argc; ++i) {
    const std::string option = to_utf8(argv[i]);
    if (option == "--") {
      ++i;
      break;
    }
    // A lone dash is a path, standard input or output, so it ends the options just as a word
    // without a dash does.
    if (option.size() < 2 || option[0] != '-') break;
    const OptionWord word = take_option(command_line, option);
    if (word == OptionWord::stop) return command_line;
    if (word == OptionWord::takes_value) {
      // A missing value and a bad one both fail with --skip itself as the bad option, from which
      // run picks its message about the number of lines.
      if (i + 1 == argc || !take_skip(command_line, to_utf8(argv[i + 1]))) return fail(option);
      ++i;
    } else if (word == OptionWord::none) {
      // With exactly five words left, this one included, an unknown word with a dash is taken as
      // src_path. In "zivuvi -data.csv out.bin , ';' x", argc is 6 and i is 1, so 6 - 1 = 5 and
      // the file can be named without "--". With any other number of words left it is an unknown
      // option.
      if (argc - i == 5) break;
      return fail(option);
    }
  }
  // Counts the words left, including options placed after the arguments, so a full call may have
  // more than five.
  command_line.count = argc - i;
  command_line.arguments = argv + i;
  // After the five arguments: option words, where users also put them.
  for (int extra = 5; extra < command_line.count; ++extra) {
    const std::string word = to_utf8(command_line.arguments[extra]);
    // A word that is no option is passed over here, not refused. A --skip without a usable number
    // is passed over too, and the word after it is then looked at on its own.
    const OptionWord taken = take_option(command_line, word);
    if (taken == OptionWord::takes_value && extra + 1 < command_line.count &&
        take_skip(command_line, to_utf8(command_line.arguments[extra + 1]))) {
      ++extra;
    }
    if (taken == OptionWord::stop) return command_line;
  }
  return command_line;
}

// Any request other than help prints the version, so call it only when one of the two was asked
// for. The result covers the whole text: the flush sends out what is still buffered, and ferror
// remembers a write that failed earlier.
bool answer(std::FILE* out, Request request) {
  if (request == Request::help) {
    std::fputs(kBanner, out);
    std::fputs(kHelp, out);
  } else {
    std::fputs(kVersion, out);
  }
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

namespace {

// "\\t" for a tab, as scripts and shells without $'\\t' can write it.
std::string separator_text(const NativeChar* argument) {
  std::string text = separator_argument(argument);
  return text == "\\t" ? std::string("\t") : text;
}

// Compares single characters, so it works for both the wide and the narrow NativeChar. An empty
// path fails the first test, and path[1] is then not read.
bool is_dash(const NativeChar* path) {
  return path[0] == '-' && path[1] == 0;
}

std::string shown_path(const NativeChar* path, const char* standard_name) {
  return is_dash(path) ? std::string(standard_name) : to_utf8(path);
}

// An error number of 0 means that the system gave no reason. strerror would word that as if all
// had gone well, so a general text takes its place.
std::string system_reason(const std::string& what, int error_number) {
  return "zivuvi: " + what + ": " +
         (error_number != 0 ? std::string(std::strerror(error_number)) : "input/output error");
}

// Where temporary files go, as the user sets it.
std::string temporary_place() {
#ifdef _WIN32
  return "%TEMP%";
#else
  return temporary_folder() + " (TMPDIR)";
#endif
}

// The length test keeps size() - 4 from wrapping around. Only A to Z are lowered, by arithmetic
// that does not depend on the locale: for "T.MAT" the end ".MAT" becomes ".mat", the 'M' by 'M' -
// 'A' + 'a'.
bool ends_with_mat(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".mat";
}

}  // namespace

// Prints no message itself. Each early return leaves the reason in report.detail, except for too
// few arguments, which sets only report.usage. The File objects close what was opened, whichever
// return is taken.
Failure run(const CommandLine& command_line, const Limits& limits, const Tuning& tuning,
            std::FILE* progress_terminal, Report& report) {
  if (command_line.failure != Failure::none) {
    report.detail = "zivuvi: unrecognized option '" + command_line.bad_option + "'";
    if (command_line.bad_option == "--skip") {
      report.detail = "zivuvi: option '--skip' needs a number of lines";
    }
    report.usage = true;
    return command_line.failure;
  }
  if (command_line.count < 5) {
    report.usage = true;
    return Failure::not_enough_parameters;
  }
  // Stepping back one stays inside the caller's array, because read_command_line starts its search
  // at index 1.
  const NativeChar* const* argv = command_line.arguments - 1;  // argv[1] is src_path
  const std::string source_name = shown_path(argv[1], "standard input");
  const std::string destination_name = shown_path(argv[2], "standard output");
  const std::string decimal_separator = separator_text(argv[3]);
  const std::string delimiter = separator_text(argv[4]);
  // Octave stores names in UTF-8: the same name gives the same bytes on
  // every platform.
  const std::string variable_name = to_utf8(argv[5]);
  report.skip_lines = command_line.skip_lines;
  report.destination = destination_name;
  // Set for "table.MAT" with no format option, and not when -binary was given: who names the
  // format is not warned about the extension.
  report.mat_extension = command_line.format == FileFormat::octave_binary &&
                         !command_line.format_named && ends_with_mat(destination_name);
  constexpr char kOneByte[] =
      " must be one byte of the text: not empty, not a character of several bytes, a line "
      "feed, a carriage return or 0x1A";
  // Both separators are checked before their first byte is used: the code below takes [0] of each
  // and relies on it being the whole separator.
  if (!is_usable_separator(decimal_separator)) {
    report.detail = std::string("zivuvi: the decimal separator") + kOneByte;
    return Failure::invalid_decimal_separator;
  }
  if (!is_usable_separator(delimiter)) {
    report.detail = std::string("zivuvi: the delimiter") + kOneByte;
    return Failure::invalid_delimiter;
  }
  // Octave loads nothing from a file whose variable name is empty; MATLAB
  // refuses a MAT-file whose name it could not give a variable.
  if (variable_name.empty()) {
    report.detail = "zivuvi: the variable name is empty";
    return Failure::invalid_variable_name;
  }
  const bool mat73 = command_line.format == FileFormat::mat73;
  // Octave's own format takes any name that is not empty; the MAT-file formats all go through this
  // stricter test.
  if (command_line.format != FileFormat::octave_binary && !is_matlab_name(variable_name.c_str())) {
    report.detail = "zivuvi: '" + variable_name +
                    "': a MAT-file needs a MATLAB name (a letter, then letters, digits and _, 63 "
                    "at most)";
    return Failure::invalid_variable_name;
  }
  if (command_line.quotes && (decimal_separator[0] == '"' || delimiter[0] == '"')) {
    report.detail = "zivuvi: --quotes needs a delimiter and a separator other than '\"'";
    return decimal_separator[0] == '"' ? Failure::invalid_decimal_separator
                                       : Failure::invalid_delimiter;
  }
  if (mat73 && !mat73_module_found()) {
    report.detail =
        "zivuvi: -v7.3 needs libhdf5, which this build of zivuvi lacks (on Debian, "
        "build it with libhdf5-dev installed)";
    return Failure::cannot_create_destination;
  }
  // -v7 compresses even without -z, so either one needs the compressor.
  const bool compressing = command_line.gzip || command_line.format == FileFormat::mat7;
  if (compressing && !can_compress()) {
    report.detail =
        "zivuvi: -z and -v7 need zlib: this zivuvi was built without it (on Debian, build it "
        "with zlib1g-dev installed), or its module " ZIVUVI_DEFLATE_MODULE
        " is neither beside it nor in ../libexec/zivuvi";
    return Failure::cannot_create_destination;
  }
  // /dev/stdout appended to (`>> log`) or after other output: opened again by
  // its name it would be written from its start, over what is there.
  const bool to_standard_output =
      is_dash(argv[2]) || (is_same_file(stdout, argv[2]) && !writes_from_start(stdout));
  // A pipe, a terminal or a device: what cannot seek.
  const bool destination_is_stream = to_standard_output || names_a_stream(argv[2]);
  if (destination_is_stream && (mat73 || command_line.format == FileFormat::mat7)) {
    // Standard output may be a file it could seek in; what it needs is a name.
    const std::string needs = to_standard_output ? "a file named in the call, not standard output"
                                                 : "a file it can seek in, not a pipe or a device";
    report.detail =
        "zivuvi: " + destination_name +
        (mat73 ? ": -v7.3 writes HDF5, which needs " + needs
               : ": -v7 writes the size of its compressed data before it, which needs " + needs +
                     " (-v6 -z can go through a pipe)");
    return Failure::cannot_create_destination;
  }
  // Exists only for -v7.3. It is declared out here because framed and the threads_started callback
  // below hold its address, so it must live until convert_table has returned and its error text
  // has been read.
  std::optional<Mat73File> mat73_file;
  if (mat73) mat73_file.emplace(variable_name.c_str(), command_line.gzip);
  const Settings settings{
      {decimal_separator[0], delimiter[0], command_line.read_nan_inf_words, command_line.skip_lines,
       command_line.quotes},
      {variable_name.c_str(), command_line.format, command_line.gzip, command_line.lines_as_rows}};

  // Cleared so that the reason reported below comes from this open and not from an earlier call.
  errno = 0;
  File source(is_dash(argv[1]) ? binary_standard_stream(stdin) : open_file(argv[1], "rb"));
  // A directory opens on some systems; it must fail before the destination
  // is emptied.
  if (source.get() == nullptr || !holds_data(source.get())) {
    // A directory that did open left no error number behind, so EISDIR is supplied for it.
    report.detail = system_reason(source_name, source.get() == nullptr ? errno : EISDIR);
    return Failure::cannot_read_source;
  }
  // Opening the destination would empty the source before it is read.
  if (to_standard_output ? are_same_file(source.get(), stdout)
                         : is_same_file(source.get(), argv[2])) {
    report.detail = "zivuvi: " + source_name + " and " + destination_name + " are the same file";
    return Failure::destination_is_source;
  }
  // An output that may be made in a temporary file first (-v7.3's layout,
  // lines as rows of a wide table, into a pipe or compressed) says so before
  // the source is read and the destination touched, when there can be none.
  if (mat73 || command_line.lines_as_rows) {
    errno = 0;
    // The trial file lives only as long as this condition: the unnamed File closes it at once,
    // which removes it. When there is none, nothing is closed and errno still holds the reason.
    if (File(open_temporary_file()).get() == nullptr) {
      report.detail = system_reason("no temporary file in " + temporary_place(), errno);
      return Failure::cannot_create_destination;
    }
  }
  // A destination that is no regular file (a pipe, a terminal) is opened now,
  // which changes nothing in it, so that a source it cannot take in one
  // pass is known before the source is read: it is then kept in a
  // temporary file, read twice.
  File destination(nullptr);
  // Only a stream is opened this early. A regular destination stays untouched until open_table has
  // accepted the source.
  if (destination_is_stream) {
    destination =
        File(to_standard_output ? binary_standard_stream(stdout) : open_file(argv[2], "wb"));
    if (destination.get() == nullptr) {
      report.detail = system_reason(destination_name, errno);
      return Failure::cannot_create_destination;
    }
  }
  // Stays null when the source can seek or one pass is enough. It is filled, for example, for "cat
  // t.csv | zivuvi - out.bin , ';' x --lines-as-rows", where the lines are counted first and a
  // pipe cannot go back.
  File copy(nullptr);
  // Lines as rows count the lines first too.
  if (((destination.get() != nullptr && !writes_from_start(destination.get())) ||
       command_line.lines_as_rows) &&
      !can_seek(source.get())) {
    errno = 0;
    const Failure copied = copy_to_temporary_file(source.get(), nullptr, copy);
    if (copied != Failure::none) {
      report.detail = system_reason("a temporary copy of " + source_name, errno);
      return copied;
    }
  }
  // The text is read from this stream from here on. A copy also has a size, which a pipe lacks, so
  // the progress line can then show a percentage.
  std::FILE* const text_file = copy.get() != nullptr ? copy.get() : source.get();
  // Its destructor clears the line on every return below, so the caller's messages do not land
  // behind half a progress line.
  std::optional<ProgressLine> progress;
  if (progress_terminal != nullptr) progress.emplace(progress_terminal, file_size(text_file));
  TextSource text;
  // Before the destination is touched.
  const Failure separators =
      open_table(text, text_file, settings.reading, tuning, progress ? &*progress : nullptr);
  if (separators != Failure::none) {
    report.detail = separators == Failure::cannot_read_source
                        ? system_reason(source_name, text.decoder().error_number())
                        : "zivuvi: a UTF-16 source is read as UTF-8, where a byte beyond ASCII "
                          "never stands alone";
    return separators;
  }
  // -v7.3's values go where libhdf5 will place them, and its layout around
  // them once the dimensions are known.
  const FramedDestination framed{
      [](void* context, std::int64_t& values_offset) -> std::FILE* {
        // The two functions capture nothing and reach the Mat73File through context. For other
        // formats context is null, and framed is then not passed to convert_table, so neither
        // function is called on it.
        auto& file = *static_cast<Mat73File*>(context);
        values_offset = file.values_offset();
        return file.destination();
      },
      [](void* context, std::int64_t lines, std::int32_t columns, std::int64_t& size) {
        return static_cast<Mat73File*>(context)->finish(lines, columns, size);
      },
      mat73 ? &*mat73_file : nullptr, mat73 && mat73_file->values_in_temporary_file()};
  // Still null means no stream, so this is a regular file or a new one. It is opened without being
  // emptied, which is why it must be cut to its new length at the end.
  if (destination.get() == nullptr) {
    destination = File(open_destination(argv[2]));
    if (destination.get() == nullptr) {
      report.detail = system_reason(destination_name, errno);
      return Failure::cannot_create_destination;
    }
  }
  // Before -v7.3 writes its head.
  const bool from_start = writes_from_start(destination.get());
  Outcome outcome;
  if (mat73 && !mat73_file->begin(destination.get())) {
    report.detail = "zivuvi: " + destination_name + ": " + mat73_file->error();
    return Failure::cannot_create_destination;
  }
  // The caller's tuning is const, so the changes for this one conversion go into a copy.
  Tuning conversion_tuning = tuning;
  if (mat73) {
    conversion_tuning.threads_started = {
        [](void* context) { static_cast<Mat73File*>(context)->start_loading(); }, &*mat73_file};
  }
  // Lines as rows share one memory budget among the threads: threads beyond
  // the processors would only shorten each one's runs a column.
  if (settings.output.lines_as_rows) {
    // The smaller of processors and threads asked for, at least 1: 8 processors and 4 threads give
    // 4, 2 processors and 16 threads give 2. The inner max keeps the upper bound from falling
    // below the lower one when threads is 0, which std::clamp does not allow.
    conversion_tuning.threads =
        std::clamp(available_processors(), 1u, std::max(tuning.threads, 1u));
  }
  Failure failure = convert_table(text, destination.get(), settings, limits, conversion_tuning,
                                  &outcome, mat73 ? &framed : nullptr);
  report.dropped = outcome.dropped;
  report.columns = outcome.columns;
  // A file written over keeps nothing of what it held beyond what was
  // written now, whether the run failed or not.
  if (from_start && !cut_to_size(destination.get(), outcome.size) && failure == Failure::none) {
    // errno is taken before another call can change it. In the condition the test of failure
    // stands last, so that the cut is made after a failed conversion too, while the first failure
    // is the one reported.
    outcome.error_number = errno;
    failure = Failure::cannot_write_destination;
  }
  // close stands first so that it runs whatever happened before. Its result matters: some systems
  // report a write that did not reach the file only at this point.
  if (!destination.close() && failure == Failure::none) {
    outcome.error_number = errno;
    failure = Failure::cannot_write_destination;
  }
  switch (failure) {
    case Failure::cannot_read_source:
      report.detail = system_reason(source_name, outcome.error_number);
      // Without a system error the read itself did not fail: the text could not be read a second
      // time. The general wording set just above is replaced by the likely causes.
      if (outcome.error_number == 0) {
        report.detail = "zivuvi: " + source_name +
                        ": cannot be read again from its start (a pipe whose first line is over "
                        "256 KiB, or a source that changed while it was read)";
      }
      break;
    case Failure::cannot_write_destination:
      // The most exact reason wins: the text of the -v7.3 file if it has one, then the temporary
      // file if that is what failed, and only then the destination itself.
      report.detail =
          mat73 && !mat73_file->error().empty()
              ? "zivuvi: " + destination_name + ": " + mat73_file->error()
          : outcome.temporary_file_failed
              ? system_reason("the temporary file in " + temporary_place(), outcome.error_number)
              : system_reason(destination_name, outcome.error_number);
      break;
    case Failure::invalid_data:
      report.detail = "zivuvi: " + source_name + ": no first line of at least two characters" +
                      (settings.reading.skip_lines > 0 ? " after the lines skipped" : "");
      break;
    case Failure::source_too_large:
      // The limit of -v6 and -v7 depends on the variable's name as well as the format, so it is
      // computed for the message. Other formats get the text about the number of lines or columns.
      report.detail =
          settings.output.format == FileFormat::mat_level5 ||
                  settings.output.format == FileFormat::mat7
              ? std::string("zivuvi: a MAT-file (") +
                    (settings.output.format == FileFormat::mat7 ? "-v7" : "-v6") +
                    ") holds at most " +
                    with_thousands(
                        max_values(settings.output.format, settings.output.variable_name)) +
                    " values under this name, for Octave loads it only under 4 GiB; the default "
                    "format, Octave's own, takes this table"
              : std::string(
                    "zivuvi: more than 2,147,483,647 lines or columns, the most "
                    "Octave's format stores");
      break;
    default:
      break;
  }
  return failure;
}

// A failed run prints its reason and no warnings, since those describe a finished conversion.
// quiet silences the warnings only; a failure is still printed.
void print_report(std::FILE* out, Failure failure, const Report& report, bool quiet) {
  if (failure != Failure::none) {
    if (!report.detail.empty()) std::fprintf(out, "%s\n", report.detail.c_str());
    if (report.usage) std::fputs("Try 'zivuvi --help' for more information.\n", out);
    return;
  }
  if (quiet) return;
  if (report.mat_extension) {
    std::fprintf(out,
                 "zivuvi: warning: %s is in Octave's binary format, which MATLAB and scipy do "
                 "not read; -v6 writes a MAT-file.\n",
                 report.destination.c_str());
  }
  for (const DroppedWarning& warning :
       dropped_warnings(report.dropped, report.skip_lines, report.columns))
    std::fprintf(out, "zivuvi: warning: %s\n", warning.text.c_str());
}

// Picks standard error when the messages would otherwise land in data: when the destination is a
// dash, or when standard output is open on the source or the destination, as with "> data.csv".
// The count is tested first because there may be fewer than two arguments.
std::FILE* message_stream(const CommandLine& command_line) {
  if (command_line.count >= 2 && is_dash(command_line.arguments[1])) return stderr;
  for (int i = 0; i < command_line.count && i < 2; ++i) {
    if (is_same_file(stdout, command_line.arguments[i])) return stderr;
  }
  return stdout;
}

// Writes the fixed texts only: the banner, the usage line and the message for this kind of
// failure. The detail that run worked out goes through print_report instead.
void report_failure(std::FILE* out, Failure failure) {
  std::fputs(kBanner, out);
  std::fputs(kUsage, out);
  std::fputs(message_of(failure), out);
}

}  // namespace zivuvi
