#include "run.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>

#include "common_number.h"
#include "line_rules.h"
#include "platform.h"

namespace zivuvi {
namespace {

// Callers match these texts, and those of kFailureTexts, exactly: the program
// name in the usage line is zivuvi.exe on every platform, and every message
// goes to standard output unless that is the data. Keep them as they are.
constexpr char kBanner[] =
    "zivuvi 1.0 - converts a delimited text table into an Octave binary data file\n";
constexpr char kUsage[] = "usage: zivuvi.exe src_path dest_path dec_sep delim var_ident\n\n";

constexpr char kHelp[] =
    "usage: zivuvi [options] src_path dest_path dec_sep delim var_ident\n"
    "\n"
    "Converts the text table src_path (one record a line, fields cut by the\n"
    "first character of delim, decimals marked by the first character of\n"
    "dec_sep or a point) into dest_path, one double matrix named var_ident,\n"
    "one row per column of the table and one column per line.\n"
    "\n"
    "options:\n"
    "  -binary               write Octave's binary data format (the default)\n"
    "  -v6, -6, -mat-binary  write a MAT-file (level 5), which MATLAB, Octave,\n"
    "                        Python (scipy), Julia and R load; var_ident must\n"
    "                        then be a MATLAB name\n"
    "  --nan-inf             read Inf, -inf, NaN, nan(...), NA, 1.#INF, 1.#IND,\n"
    "                        #N/A, #DIV/0! and the like, in any case, as\n"
    "                        infinity and not-a-number when they fill a field\n"
    "  -h, --help            show this help and exit\n"
    "  --version             show the version and exit\n"
    "  --                    end of options\n"
    "\n"
    "environment: ZIVUVI_THREADS=N converts on N threads (1 to 64).\n"
    "See man zivuvi for the reading rules and the messages.\n";
constexpr char kVersion[] = "zivuvi 1.0\n";

}  // namespace

namespace {

struct FailureText {
  const char* identifier;
  const char* message;
};

// In the order of Failure: its name and its fixed message.
constexpr FailureText kFailureTexts[] = {
    {"", ""},
    {"not_enough_parameters", "Error - not enough parameters!\n"},
    {"invalid_decimal_separator", "Error - invalid decimal separator!\n"},
    {"invalid_delimiter", "Error - invalid delimiter!\n"},
    {"invalid_variable_name", "Error - invalid variable name!\n"},
    {"cannot_read_source", "Error - can't read source file!\n"},
    {"destination_is_source", "Error - destination file is the source file!\n"},
    {"cannot_create_destination", "Error - can't create destination file!\n"},
    {"invalid_data", "Error - invalid data in source file!\n"},
    {"source_too_large", "Error - source file too large!\n"},
    {"cannot_write_destination", "Error - can't write destination file!\n"},
    {"unknown_option", "Error - unknown option!\n"},
};
static_assert(std::size(kFailureTexts) == static_cast<std::size_t>(Failure::unknown_option) + 1);

}  // namespace

const char* message_of(Failure failure) {
  return kFailureTexts[static_cast<std::size_t>(failure)].message;
}

const char* identifier_of(Failure failure) {
  return kFailureTexts[static_cast<std::size_t>(failure)].identifier;
}

unsigned thread_count(const char* requested) {
  if (requested != nullptr && *requested != '\0') {
    unsigned wanted = 0;
    const char* p = requested;
    // Past kMaxThreads the value is out of range, however long it goes on.
    for (; digit_value(*p) < 10 && wanted <= kMaxThreads; ++p)
      wanted = wanted * 10 + digit_value(*p);
    if (*p == '\0' && wanted >= 1 && wanted <= kMaxThreads) return wanted;
  }
  return std::min(available_processors(), kMaxThreads);
}

bool is_usable_separator(const std::string& argument) {
  if (argument.empty()) return false;
  const auto first = static_cast<unsigned char>(argument[0]);
  if (first == kLineFeed || first == kCarriageReturn || first == kEndOfText) return false;
  const std::size_t continuations = first >= 0xF0 && first <= 0xF4   ? 3
                                    : first >= 0xE0 && first <= 0xEF ? 2
                                    : first >= 0xC2 && first <= 0xDF ? 1
                                                                     : 0;
  if (continuations == 0 || argument.size() <= continuations) return true;
  for (std::size_t i = 1; i <= continuations; ++i) {
    if ((static_cast<unsigned char>(argument[i]) & 0xC0) != 0x80) return true;
  }
  return false;
}

CommandLine read_command_line(int argc, const NativeChar* const* argv) {
  CommandLine command_line;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string option = to_utf8(argv[i]);
    if (option == "--") {
      ++i;
      break;
    }
    if (option.size() < 2 || option[0] != '-') break;
    if (option == "-binary") {
      command_line.format = FileFormat::octave_binary;
    } else if (option == "-v6" || option == "-6" || option == "-mat-binary") {
      command_line.format = FileFormat::mat_level5;
    } else if (option == "--nan-inf") {
      command_line.read_nan_inf_words = true;
    } else if (option == "-h" || option == "--help") {
      command_line.request = Request::help;
      return command_line;
    } else if (option == "--version") {
      command_line.request = Request::version;
      return command_line;
    } else if (argc - i == 5) {
      break;
    } else {
      command_line.failure = Failure::unknown_option;
      return command_line;
    }
  }
  command_line.count = argc - i;
  command_line.arguments = argv + i;
  return command_line;
}

bool answer(std::FILE* out, Request request) {
  if (request == Request::help) {
    std::fputs(kBanner, out);
    std::fputs(kHelp, out);
  } else {
    std::fputs(kVersion, out);
  }
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

Failure run(const CommandLine& command_line, const Limits& limits, const Tuning& tuning,
            std::FILE* progress_terminal) {
  if (command_line.failure != Failure::none) return command_line.failure;
  if (command_line.count < 5) return Failure::not_enough_parameters;
  const NativeChar* const* argv = command_line.arguments - 1;  // argv[1] is src_path
  const std::string decimal_separator = separator_argument(argv[3]);
  const std::string delimiter = separator_argument(argv[4]);
  // Octave stores names in UTF-8: the same name gives the same bytes on
  // every platform.
  const std::string variable_name = to_utf8(argv[5]);
  if (!is_usable_separator(decimal_separator)) return Failure::invalid_decimal_separator;
  if (!is_usable_separator(delimiter)) return Failure::invalid_delimiter;
  // Octave loads nothing from a file whose variable name is empty; MATLAB
  // refuses a MAT-file whose name it could not give a variable.
  if (variable_name.empty()) return Failure::invalid_variable_name;
  if (command_line.format == FileFormat::mat_level5 && !is_matlab_name(variable_name.c_str())) {
    return Failure::invalid_variable_name;
  }
  const Settings settings{decimal_separator[0], delimiter[0], variable_name.c_str(),
                          command_line.format, command_line.read_nan_inf_words};

  File source(open_file(argv[1], "rb"));
  // A directory opens on some systems; it must fail before the destination
  // is emptied.
  if (source.get() == nullptr || !holds_data(source.get())) return Failure::cannot_read_source;
  // Opening the destination would empty the source before it is read.
  if (is_same_file(source.get(), argv[2])) return Failure::destination_is_source;
  std::optional<ProgressLine> progress;
  if (progress_terminal != nullptr) progress.emplace(progress_terminal, file_size(source.get()));
  TextSource text;
  text.start(source.get(), tuning.block_size, settings.delimiter, progress ? &*progress : nullptr);
  // Before the destination is touched.
  const Failure separators = check_separators(text, settings);
  if (separators != Failure::none) return separators;
  File destination(open_file(argv[2], "wb"));
  if (destination.get() == nullptr) return Failure::cannot_create_destination;
  Failure failure = convert_table(text, destination.get(), settings, limits, tuning);
  if (!destination.close() && failure == Failure::none) {
    failure = Failure::cannot_write_destination;
  }
  return failure;
}

std::FILE* message_stream(const CommandLine& command_line) {
  for (int i = 0; i < command_line.count && i < 2; ++i) {
    if (is_same_file(stdout, command_line.arguments[i])) return stderr;
  }
  return stdout;
}

void report_failure(std::FILE* out, Failure failure) {
  std::fputs(kBanner, out);
  std::fputs(kUsage, out);
  std::fputs(message_of(failure), out);
}

}  // namespace zivuvi
