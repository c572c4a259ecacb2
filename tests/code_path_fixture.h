// Tests run on each code path this processor runs (code_paths.h), handing
// its kernels to what they test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "code_paths.h"

namespace zivuvi {

class OnCodePath : public testing::TestWithParam<CodePath> {
 protected:
  void SetUp() override {
    kernels_ = kernels_of(GetParam());
    if (kernels_ == nullptr) GTEST_SKIP() << "this processor does not run the path";
  }
  const Kernels& kernels() const { return *kernels_; }

 private:
  const Kernels* kernels_ = nullptr;
};

// Runs `test` with the kernels of each code path, until an assertion fails.
template <class Test>
void on_each_code_path(Test test) {
  for (const CodePath path : {CodePath::portable, CodePath::avx2, CodePath::avx512}) {
    if (testing::Test::HasFatalFailure()) break;
    if (const Kernels* kernels = kernels_of(path)) test(*kernels);
  }
}

inline std::string code_path_name(const testing::TestParamInfo<CodePath>& path) {
  return name_of(path.param);
}

}  // namespace zivuvi
