// --quotes: a pair of double quotes around a field is dropped, and a
// delimiter between them belongs to the field. Done on the text as it is
// read, before the line index and every rule, so that the rest of the tool
// reads plain text.
#pragma once

#include "vector_paths.h"

namespace zivuvi {

// Drops the double quotes of [first, last), in place, and returns the new
// end. A delimiter between quotes becomes `delimiter_in_quotes`. A line feed
// ends the quotes as it ends the line. `in_quotes` is the state at `first`,
// and at the end on return: text read in blocks goes on where it stopped.
using QuoteDropper = char* (*)(char* first, char* last, char delimiter, char delimiter_in_quotes,
                               bool& in_quotes);

// A byte at a time, on any processor: what the others must give. The code
// path chooses (code_paths.h).
char* drop_quotes_bytewise(char* first, char* last, char delimiter, char delimiter_in_quotes,
                           bool& in_quotes);
#ifdef ZIVUVI_HAS_VECTOR_PATHS
char* drop_quotes_avx2(char* first, char* last, char delimiter, char delimiter_in_quotes,
                       bool& in_quotes);
// With AVX-512's byte compression (VBMI2).
char* drop_quotes_avx512(char* first, char* last, char delimiter, char delimiter_in_quotes,
                         bool& in_quotes);
#endif

}  // namespace zivuvi
