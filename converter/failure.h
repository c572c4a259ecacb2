// Every way a run can fail: each has one fixed message and, in Octave, one
// error identifier.
#pragma once

#include <cstdint>

namespace zivuvi {

enum class Failure : std::uint8_t {
  none,
  not_enough_parameters,
  invalid_decimal_separator,
  invalid_delimiter,
  invalid_variable_name,
  cannot_read_source,
  destination_is_source,
  cannot_create_destination,
  invalid_data,
  source_too_large,
  cannot_write_destination,
  unknown_option,
};

// The failure's message, "Error - ...!" and a line feed: a fixed text that
// callers match.
const char* message_of(Failure failure);

// The failure's name, such as "cannot_read_source": the last part of the
// identifier of Octave's error for it.
const char* identifier_of(Failure failure);

}  // namespace zivuvi
