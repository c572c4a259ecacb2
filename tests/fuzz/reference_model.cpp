/*
 * Hands a fuzz target's arguments unchanged to the reference converter or number parser and
 * returns the result as it comes.
 */
#include "reference_model.h"

namespace zivuvi::fuzz {

// The table fuzzer skips an input when the result's columns are negative, so that value has to
// reach it untouched.
reference::Conversion model_conversion(const std::string& source, char separator, char delimiter,
                                       const std::string& name, std::int64_t max_cells,
                                       bool read_nan_inf_words) {
  return reference::convert(source, separator, delimiter, name, max_cells, read_nan_inf_words);
}

double model_number(const std::string& field, char separator) {
  return reference::parse(field, separator);
}

}  // namespace zivuvi::fuzz
