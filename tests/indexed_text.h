// Text of a test's own, indexed as the source indexes a block it reads, for
// the kernels and converters that take the index with the text.
#pragma once

#include <memory>
#include <string>

#include "code_paths.h"
#include "line_index.h"

namespace zivuvi {

class IndexedText {
 public:
  // At most kMaxIndexedBlockSize bytes.
  IndexedText(std::string text, char delimiter)
      : text_(std::move(text)),
        index_(std::make_unique<LineIndex>()),
        ends_(std::make_unique<BlockEnds>()) {
    index_->use(chosen_kernels().index_bytes, delimiter);
    index_->put_ends_in(ends_.get());
    index_->index(text_.data(), 0, text_.size());
  }

  IndexedBlock block() const { return {text_.data(), ends_.get()}; }
  const char* first() const { return text_.data(); }
  const char* last() const { return text_.data() + text_.size(); }

 private:
  std::string text_;
  std::unique_ptr<LineIndex> index_;
  std::unique_ptr<BlockEnds> ends_;
};

}  // namespace zivuvi
