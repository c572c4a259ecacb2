// The file of -v7.3: a MATLAB 7.3 MAT-file, which is HDF5 behind a 512-byte
// user block that starts as a level-5 MAT-file's header does. libhdf5 lays
// out the file with one contiguous dataset of the matrix's size, and writes
// nothing into it; the tool then writes the values there itself, in table
// order, as it writes every other format, and the header into the user
// block. So memory does not grow with the matrix, and libhdf5 is done with
// the file before the first value.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace zivuvi {

// Whether this build has libhdf5 for -v7.3: loads it, once.
bool writes_mat73();

// Whether the module that brings libhdf5 is there, without loading it.
bool mat73_module_found();

// Loads libhdf5 on a thread of its own while the source is read, since
// loading it and what it brings takes longer than a small table: from
// construction to destruction.
class Mat73Preload {
 public:
  Mat73Preload();
  ~Mat73Preload();
  Mat73Preload(const Mat73Preload&) = delete;
  Mat73Preload& operator=(const Mat73Preload&) = delete;

 private:
  std::thread loading_;
};

struct Mat73Layout {
  bool made = false;
  std::int64_t values_offset = 0;  // where the values go
  std::int64_t size = 0;           // of the file with them
  std::string error;               // why it was not made
};

// Creates the file at path (UTF-8) with its user block's header and one
// dataset `name` of lines x columns doubles (HDF5 lists MATLAB's dimensions
// the other way round, so that its values are in table order) and the
// attribute MATLAB_class "double" as MATLAB writes it.
Mat73Layout make_mat73_file(const std::string& path, const char* name, std::int64_t lines,
                            std::int32_t columns);

}  // namespace zivuvi
