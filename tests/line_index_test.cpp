// The index of line feeds, delimiters and zero bytes answers as a search of
// the bytes would, with each classifier, whatever the range's alignment to the 64-byte
// words and to the vectors within them, and after the block held other text.
#include "line_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "code_paths.h"

namespace zivuvi {
namespace {

constexpr std::size_t kNotFound = LineIndex::kNotFound;

// Each way of indexing there is, by name: null where this processor or
// compiler has none of that name. Eight bytes a word is no code path of its
// own on x86-64, but the portable path of other processors.
std::optional<ByteIndexer> indexer_named(const std::string& name) {
  if (name == "words") return ByteIndexer{index_words_by_words, count_bits_portably};
#if defined(__SSE2__)
  if (name == "sse2") return ByteIndexer{index_words_sse2, count_bits_portably};
#endif
  for (const CodePath path : {CodePath::avx2, CodePath::avx512}) {
    const Kernels* kernels = kernels_of(path);
    if (name == name_of(path) && kernels != nullptr) return kernels->index_bytes;
  }
  return std::nullopt;
}

class Index : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::optional<ByteIndexer> indexer = indexer_named(GetParam());
    if (!indexer) GTEST_SKIP() << "this processor lacks it";
    index->put_ends_in(ends.get());
    index->use(*indexer, ';');
  }

  const std::unique_ptr<LineIndex> index = std::make_unique<LineIndex>();
  const std::unique_ptr<BlockEnds> ends = std::make_unique<BlockEnds>();
};

INSTANTIATE_TEST_SUITE_P(Indexers, Index, testing::Values("words", "sse2", "avx2", "avx512"),
                         [](const testing::TestParamInfo<std::string>& name) {
                           return name.param;
                         });

// Random text of the bytes with a rule and their neighbours by value and bit:
// a byte the classifier takes for another shows.
std::vector<char> random_text(std::size_t size, std::mt19937& random, bool with_dropped) {
  std::vector<char> alphabet = {'\n', '\0', '1', ';', '\x0b', '\x09', '\x8a', '\x80', '\xff'};
  if (with_dropped) alphabet.insert(alphabet.end(), {'\r', '\x1a', '\x0e', '\x9a'});
  std::vector<char> text(size);
  for (char& byte : text)
    byte = alphabet[random() % alphabet.size()];
  return text;
}

std::size_t find_from(const char* text, std::size_t first, std::size_t last, char wanted) {
  const char* const found = std::find(text + first, text + last, wanted);
  return found == text + last ? kNotFound : static_cast<std::size_t>(found - text);
}

std::size_t find_last(const char* text, std::size_t first, std::size_t last, char wanted) {
  const auto found = std::find(std::make_reverse_iterator(text + last),
                               std::make_reverse_iterator(text + first), wanted);
  return found.base() == text + first ? kNotFound
                                      : static_cast<std::size_t>(found.base() - text - 1);
}

// Every query over [first, last) against a search of the bytes.
void expect_answers_as_bytes(const LineIndex& index, const char* text, std::size_t first,
                             std::size_t last, char delimiter = ';') {
  SCOPED_TRACE(testing::Message() << "range " << first << ".." << last);
  const std::int64_t feeds = std::count(text + first, text + last, '\n');
  ASSERT_EQ(index.line_feeds(first, last), feeds);
  const auto field_ends = [&](std::size_t from, std::size_t to) {
    return std::count_if(text + from, text + to,
                         [&](char c) { return c == delimiter || c == '\n'; });
  };
  ASSERT_EQ(index.field_ends(first, last), field_ends(first, last));
  ASSERT_EQ(index.first_line_feed(first, last), find_from(text, first, last, '\n'));
  ASSERT_EQ(index.first_zero_byte(first, last), find_from(text, first, last, '\0'));
  ASSERT_EQ(index.last_line_feed(first, last), find_last(text, first, last, '\n'));
  std::size_t last_end = kNotFound;
  for (std::size_t at = first; at != last; ++at)
    if (field_ends(at, at + 1) != 0) last_end = at;
  ASSERT_EQ(index.last_field_end(first, last), last_end);
  std::size_t feed = first;
  for (std::int64_t n = 1; n <= feeds; ++n, ++feed) {
    feed = find_from(text, feed, last, '\n');
    ASSERT_EQ(index.nth_line_feed(first, static_cast<std::size_t>(n)), feed) << "n " << n;
  }
}

TEST_P(Index, FindsEachLineFeedDelimiterAndZeroByteAtEveryAlignment) {
  constexpr std::size_t kSize = 300;
  std::mt19937 random(11);
  // A tab, and a byte past ASCII, which the eight-bytes-a-word way must not
  // take for a negative number.
  for (const char delimiter : {';', '\t', '\x8a'}) {
    SCOPED_TRACE(testing::Message() << "delimiter " << int{delimiter});
    index->use(*indexer_named(GetParam()), delimiter);
    for (int round = 0; round < 7; ++round) {
      std::vector<char> text = random_text(kSize, random, false);
      // Runs of one kind fill whole words and vectors; single ones sit in
      // their last lanes.
      if (round == 4) std::fill(text.begin(), text.end(), '\n');
      if (round == 5) std::fill(text.begin(), text.end(), delimiter);
      if (round == 6) {
        std::fill(text.begin(), text.end(), '7');
        const std::pair<std::size_t, char> singles[] = {
            {15, '\n'},  {31, delimiter}, {63, delimiter},  {64, '\0'},
            {127, '\n'}, {191, '\0'},     {255, delimiter}, {299, '\n'}};
        for (const auto& [at, byte] : singles)
          text[at] = byte;
      }
      for (std::size_t from = 0; from < 70; ++from) {
        // The block held other text before, whose bits must not stay.
        const std::vector<char> before = random_text(kSize, random, false);
        index->index(before.data(), 0, kSize);
        index->index(text.data(), 0, from);
        index->index(text.data(), from, kSize);
        for (std::size_t first : {std::size_t{0}, from, kSize / 2}) {
          for (std::size_t last = first; last <= kSize; last += 7)
            expect_answers_as_bytes(*index, text.data(), first, last, delimiter);
          expect_answers_as_bytes(*index, text.data(), first, kSize, delimiter);
        }
      }
    }
  }
}

TEST_P(Index, StopsAtTheFirstCarriageReturnOr0x1AAndIndexesTheBytesBefore) {
  constexpr std::size_t kSize = 260;
  std::mt19937 random(5);
  for (const char dropped : {'\r', '\x1a'}) {
    for (std::size_t at = 0; at < kSize; ++at) {
      std::vector<char> text = random_text(kSize, random, false);
      text[at] = dropped;
      // Another dropped byte further on must not be taken first.
      if (at + 9 < kSize) text[at + 9] = dropped == '\r' ? '\x1a' : '\r';
      for (std::size_t from : {std::size_t{0}, std::min<std::size_t>(1, at), at / 2, at}) {
        index->index(text.data(), 0, from);
        ASSERT_EQ(index->index_to_dropped_byte(text.data(), from, kSize), at)
            << "at " << at << ", from " << from;
        expect_answers_as_bytes(*index, text.data(), 0, at);
      }
      // A range that ends before it has none.
      ASSERT_EQ(index->index_to_dropped_byte(text.data(), 0, at), kNotFound);
    }
  }
}

TEST_P(Index, ExactlyTheBytesInUseAreRead) {
  // Under AddressSanitizer a read past the range fails; the range is a
  // block of its own of every small length.
  std::mt19937 random(3);
  for (std::size_t size = 0; size < 200; ++size) {
    const std::vector<char> content = random_text(size, random, true);
    const auto text = std::make_unique<char[]>(size);
    std::copy(content.begin(), content.end(), text.get());
    const std::size_t dropped = index->index_to_dropped_byte(text.get(), 0, size);
    const auto first_dropped = std::find_if(content.begin(), content.end(),
                                            [](char c) { return c == '\r' || c == '\x1a'; });
    ASSERT_EQ(dropped, first_dropped == content.end()
                           ? kNotFound
                           : static_cast<std::size_t>(first_dropped - content.begin()));
  }
}

}  // namespace
}  // namespace zivuvi
