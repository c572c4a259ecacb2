// The arguments of a run: how many threads, which separators.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <string>

#include "platform.h"
#include "progress.h"
#include "run.h"

namespace zivuvi {
namespace {

// A request that is not a whole number within the limit counts as no request, so the processor
// count is used: "65" is not cut down to kMaxThreads. 4294967297 is 2^32 + 1, which would pass for
// 1 if it wrapped in 32 bits.
TEST(Threads, TakesAWholeNumberFromOneUpAndIgnoresAnythingElse) {
  const unsigned processors = available_processors();
  const struct {
    const char* requested;
    unsigned threads;
  } cases[] = {
      {nullptr, processors},
      {"", processors},
      {"0", processors},
      {"-1", processors},
      {"two", processors},
      {"2x", processors},
      {" 2", processors},
      {"+2", processors},
      {"1", 1},
      {"3", 3},
      {"007", 7},
      {"64", kMaxThreads},
      {"064", kMaxThreads},
      {"65", processors},
      {"640", processors},
      {"4294967297", processors},
      {"99999999999999999999999", processors},
  };
  for (const auto& c : cases) {
    // The table holds the bare processor count, which on a large machine can exceed the cap that
    // thread_count keeps to.
    EXPECT_EQ(std::min(c.threads, kMaxThreads), thread_count(c.requested))
        << (c.requested != nullptr ? c.requested : "(unset)");
  }
}

TEST(Threads, CountsOnlyTheProcessorsTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor of the current mask, since processor 0 may be closed to this
  // process.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  EXPECT_EQ(1u, available_processors());
  EXPECT_EQ(1u, thread_count(nullptr));
  // Without this, later tests in the process would run on one processor. The checks above are
  // EXPECTs, so a failed count still gets here.
  ASSERT_EQ(0, sched_setaffinity(0, sizeof all, &all));
  EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&all)), available_processors());
}

// Only the start of the argument decides. A complete UTF-8 character of several bytes is refused,
// as C2 B7, while B7 alone or the cut-off E2 82 passes as a single byte.
TEST(Separators, AreOneByteOfTheText) {
  using namespace std::string_literals;
  const struct {
    std::string argument;
    bool usable;
  } cases[] = {
      {",", true},
      {";x", true},
      {"\t", true},
      {"\xB7", true},
      {"\xC2", true},
      {"\xC2x", true},
      {"\xE2\x82", true},
      {"\xF8\x80", true},
      {"\xFF", true},
      {"", false},
      {"\n", false},
      {"\n;", false},
      {"\r", false},
      {"\x1A", false},
      {"\xC2\xB7", false},
      {"\xC2\xA6;", false},
      {"\xE2\x82\xAC", false},
      {"\xF0\x9F\x98\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.usable, is_usable_separator(c.argument)) << c.argument;
  }
}

// The limit lies between 247 and 248 characters: "C:\" and 244 more stay plain, 245 more get the
// prefix. A share's two leading backslashes give way to the UNC prefix, and device or already
// extended paths stay as they are.
TEST(Paths, TakeTheExtendedFormOnlyWhenTooLongForThePlainOne) {
  const std::wstring deep(300, L'd');
  const struct {
    std::wstring full_path, native;
  } cases[] = {
      {L"C:\\data\\t.csv", L"C:\\data\\t.csv"},
      {L"\\\\server\\share\\t.csv", L"\\\\server\\share\\t.csv"},
      {L"C:\\" + std::wstring(244, L'd'), L"C:\\" + std::wstring(244, L'd')},
      {L"C:\\" + std::wstring(245, L'd'), L"\\\\?\\C:\\" + std::wstring(245, L'd')},
      {L"Z:\\tmp\\" + deep, L"\\\\?\\Z:\\tmp\\" + deep},
      {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {L"\\\\.\\pipe\\" + deep, L"\\\\.\\pipe\\" + deep},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.native == extended_length_path(c.full_path)) << c.full_path.size();
  }
}

TEST(Progress, ShowsKilobytesWhileUnderAMegabyte) {
  // Amount and rate choose their units separately: 1'000'000 bytes in 2 seconds show as 1 MB at
  // 500 kB/s. A total of -1 leaves out the percentage, and zero seconds give a rate of 0.
  const struct {
    std::int64_t bytes_read, total_bytes;
    double seconds;
    const char* line;
  } cases[] = {
      {0, -1, 1.0, "zivuvi: 0 kB read, 0 kB/s"},
      {1500, -1, 1.5, "zivuvi: 2 kB read, 1 kB/s"},
      {999'499, -1, 1.0, "zivuvi: 999 kB read, 999 kB/s"},
      {1'000'000, -1, 2.0, "zivuvi: 1 MB read, 500 kB/s"},
      {421'000'000, 512'000'000, 1.0, "zivuvi: 421 MB read (82%), 421 MB/s"},
      {300'000, 600'000, 0.5, "zivuvi: 300 kB read (50%), 600 kB/s"},
      {5'000'000, -1, 0.0, "zivuvi: 5 MB read, 0 kB/s"},
  };
  for (const auto& c : cases) {
    char line[96];
    const int width = format_progress(line, sizeof line, c.bytes_read, c.total_bytes, c.seconds);
    EXPECT_EQ(std::string(c.line), line);
    EXPECT_EQ(static_cast<int>(std::strlen(c.line)), width);
  }
}

}  // namespace
}  // namespace zivuvi
