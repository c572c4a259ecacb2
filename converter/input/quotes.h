// --quotes: a pair of double quotes around a field is dropped, and a
// delimiter between them belongs to the field. Done on the text as it is
// read, before the line index and every rule, so that the rest of the tool
// reads plain text.
#pragma once

namespace zivuvi {

// Drops the double quotes of [first, last), in place, and returns the new
// end. A delimiter between quotes becomes `delimiter_in_quotes`. A line feed
// ends the quotes as it ends the line. `in_quotes` is the state at `first`,
// and at the end on return: text read in blocks goes on where it stopped.
using QuoteDropper = char* (*)(char* first, char* last, char delimiter, char delimiter_in_quotes,
                               bool& in_quotes);

// The way for the chosen code path (line_kernel.h): with AVX-512 and its
// byte compression (VBMI2), with AVX2, or a byte at a time.
QuoteDropper quote_dropper();

// A byte at a time, on any processor: what the others must give.
char* drop_quotes_bytewise(char* first, char* last, char delimiter, char delimiter_in_quotes,
                           bool& in_quotes);

// The ways this processor runs, for tests: bytewise first.
int quote_droppers(QuoteDropper* out, int size);

}  // namespace zivuvi
