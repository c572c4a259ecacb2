// Tests run on each code path this processor runs (line_kernel.h); the path
// chosen before is put back after them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "line_kernel.h"

namespace zivuvi {

class OnCodePath : public testing::TestWithParam<CodePath> {
 protected:
  void SetUp() override {
    if (!processor_runs(GetParam())) GTEST_SKIP() << "this processor does not run the path";
    use_code_path(GetParam());
  }
  void TearDown() override { use_code_path(chosen_); }

 private:
  const CodePath chosen_ = code_path();
};

// Runs `test` on each code path, until an assertion fails.
template <class Test>
void on_each_code_path(Test test) {
  const CodePath chosen = code_path();
  for (const CodePath path : {CodePath::portable, CodePath::avx2, CodePath::avx512}) {
    if (testing::Test::HasFatalFailure()) break;
    if (!processor_runs(path)) continue;
    use_code_path(path);
    test(path);
  }
  use_code_path(chosen);
}

inline std::string code_path_name(const testing::TestParamInfo<CodePath>& path) {
  return path.param == CodePath::portable ? "portable"
         : path.param == CodePath::avx2   ? "avx2"
                                          : "avx512";
}

}  // namespace zivuvi
