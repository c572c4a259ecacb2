/*
 * Turns a Failure into its fixed texts by using the enumerator's value as the index into one
 * constant table, so rows must stand in the enum's order and the returned pointers, to string
 * literals, are never freed.
 */
#include "failure.h"

#include <cstddef>
#include <iterator>

namespace zivuvi {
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
// Compares only the number of rows, with unknown_option as the last enumerator: its value is 11,
// so 12 rows. Two swapped rows would still compile.
static_assert(std::size(kFailureTexts) == static_cast<std::size_t>(Failure::unknown_option) + 1);

}  // namespace

const char* message_of(Failure failure) {
  // The index is not range-checked, so `failure` must be a declared enumerator: cannot_read_source
  // is 5 and picks the sixth row.
  return kFailureTexts[static_cast<std::size_t>(failure)].message;
}

const char* identifier_of(Failure failure) {
  return kFailureTexts[static_cast<std::size_t>(failure)].identifier;
}

}  // namespace zivuvi
