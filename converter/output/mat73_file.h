// The file of -v7.3: a MATLAB 7.3 MAT-file, which is HDF5 behind a 512-byte
// user block that starts as a level-5 MAT-file's header does. libhdf5 lays
// out the file with one contiguous dataset of the matrix's size, and writes
// nothing into it; the tool then writes the values there itself, in table
// order, as it writes every other format, and the header into the user
// block. So memory does not grow with the matrix, and libhdf5 is done with
// the file before the first value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform.h"

namespace zivuvi {

// Whether the module that brings libhdf5 is there, without loading it.
bool mat73_module_found();

// The file written around the values: where they go, and what libhdf5
// writes before and after them once the dimensions are known.
class Mat73File {
 public:
  // `deflated`: the values come as deflated chunks (CompressedStream's
  // Container::chunks) into a temporary file, which libhdf5 takes at the end.
  Mat73File(const char* name, bool deflated);
  ~Mat73File();
  Mat73File(const Mat73File&) = delete;
  Mat73File& operator=(const Mat73File&) = delete;

  // The values go where libhdf5 will put them (kMat73ValuesOffset), or into
  // the chunks' temporary file. Clears the head of `destination` up to them,
  // so that a run that fails leaves no file that looks whole. False with
  // error() set.
  bool begin(std::FILE* destination);
  std::int64_t values_offset() const { return values_offset_; }
  // Where the values go.
  std::FILE* destination() const { return deflated_ ? chunks_.get() : destination_; }
  bool values_in_temporary_file() const { return deflated_; }

  // Writes libhdf5's layout for lines x columns around the values, and
  // gives the file's size. False with error() set.
  bool finish(std::int64_t lines, std::int32_t columns, std::int64_t& size);

  const std::string& error() const { return error_; }

  // Loads libhdf5 on a thread of its own while the table is converted:
  // loading it and what it brings takes longer than a small table. Called
  // once the converting threads have started, since no thread can start
  // while a library loads (they would wait for all of it); finish loads it
  // when nothing did.
  void start_loading();

 private:
  // Waits for the thread that loads libhdf5; true when it did.
  bool prepared();
  // libhdf5 lays out the file with the chunks in it, and the file is
  // copied into the destination.
  bool finish_deflated(std::int64_t rows, std::int64_t row_length, std::int64_t& size);

  std::FILE* destination_ = nullptr;
  File chunks_{nullptr};  // the deflated chunks, each after its size
  const char* const name_;
  const bool deflated_;
  std::int64_t values_offset_ = 0;
  std::string error_;
  std::thread preparing_;
};

}  // namespace zivuvi
