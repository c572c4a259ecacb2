#include <cstdio>
#include <cstdlib>

#include "platform.h"
#include "run.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  const zivuvi::CommandLine command_line = zivuvi::read_command_line(argc, argv);
  if (command_line.request != zivuvi::Request::convert) {
    return zivuvi::answer(stdout, command_line.request) ? 0 : 1;
  }
  zivuvi::fail_writes_past_file_size_limit();
  zivuvi::Tuning tuning = zivuvi::kDefaultTuning;
  tuning.threads = zivuvi::thread_count(std::getenv("ZIVUVI_THREADS"));
  std::FILE* progress_terminal = zivuvi::is_terminal(stderr) ? stderr : nullptr;
  zivuvi::Report report;
  const zivuvi::Failure failure =
      zivuvi::run(command_line, zivuvi::kFileFormatLimits, tuning, progress_terminal, report);
  if (failure != zivuvi::Failure::none) {
    zivuvi::report_failure(zivuvi::message_stream(command_line), failure);
    std::fflush(stdout);
  }
  zivuvi::print_report(stderr, failure, report, command_line.quiet);
  return failure == zivuvi::Failure::none ? 0 : 1;
}
