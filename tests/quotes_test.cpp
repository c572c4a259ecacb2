// --quotes' dropping of quotes: what it makes of quoted fields, and the same
// bytes from every way a processor runs, at every length, alignment and cut.
#include "quotes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "code_paths.h"

namespace zivuvi {
namespace {

std::string dropped(QuoteDropper drop, std::string text, char delimiter, char in_quotes_byte,
                    bool& in_quotes) {
  char* const end =
      drop(text.data(), text.data() + text.size(), delimiter, in_quotes_byte, in_quotes);
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

// The ways this processor runs: bytewise first.
int quote_droppers(QuoteDropper* out, int size) {
  int count = 0;
  out[count++] = drop_quotes_bytewise;
  for (const CodePath path : {CodePath::avx2, CodePath::avx512}) {
    const Kernels* kernels = kernels_of(path);
    if (kernels != nullptr && count < size) out[count++] = kernels->drop_quotes;
  }
  return count;
}

TEST(Quotes, DropsPairsAndKeepsTheDelimitersBetweenThemInTheField) {
  const struct {
    const char* text;
    char delimiter;
    char in_quotes_byte;
    const char* expected;
    bool open_at_end;
  } cases[] = {
      {"\"1,5\",\"2,25\"\n", ',', '.', "1.5,2.25\n", false},
      {"\"0,5\";\"21,37\"\r\n", ';', '"', "0,5;21,37\r\n", false},
      {"\"a;b\";1\n", ';', '"', "a\"b;1\n", false},
      {"\"\";\"\"\n", ';', '"', ";\n", false},
      // A line feed ends the quotes left open with its line.
      {"\"2\n3;4\n", ';', '"', "2\n3;4\n", false},
      {"\"1;2", ';', '"', "1\"2", true},
      {"1\"\"2;3", ';', '"', "12;3", false},
  };
  QuoteDropper droppers[3];
  const int count = quote_droppers(droppers, 3);
  for (int i = 0; i < count; ++i) {
    for (const auto& c : cases) {
      bool in_quotes = false;
      // Long enough for the words of 64 bytes: the case at every place.
      const std::string padding(static_cast<std::size_t>(64 + i), 'x');
      const std::string text = padding + "\n" + c.text;
      EXPECT_EQ(padding + "\n" + c.expected,
                dropped(droppers[i], text, c.delimiter, c.in_quotes_byte, in_quotes))
          << "way " << i << ": " << c.text;
      EXPECT_EQ(c.open_at_end, in_quotes) << "way " << i << ": " << c.text;
    }
  }
}

TEST(Quotes, GivesTheSameBytesEveryWayAtEveryCut) {
  QuoteDropper droppers[3];
  const int count = quote_droppers(droppers, 3);
  std::mt19937_64 random(7);
  const char alphabet[] = {'"', '"', '"', ';', ';', '\n', '1', '2', ',', ' '};
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 700, ' ');
    for (char& c : text)
      c = alphabet[random() % sizeof alphabet];
    bool expected_open = false;
    const std::string expected = dropped(drop_quotes_bytewise, text, ';', '"', expected_open);
    for (int way = 1; way < count; ++way) {
      // In two pieces, as blocks come, the state carried between them.
      const std::size_t cut = text.empty() ? 0 : random() % text.size();
      bool in_quotes = false;
      std::string both = dropped(droppers[way], text.substr(0, cut), ';', '"', in_quotes);
      both += dropped(droppers[way], text.substr(cut), ';', '"', in_quotes);
      EXPECT_EQ(expected, both) << "way " << way << " round " << round << " cut " << cut;
      EXPECT_EQ(expected_open, in_quotes) << "way " << way << " round " << round;
    }
  }
}

}  // namespace
}  // namespace zivuvi
