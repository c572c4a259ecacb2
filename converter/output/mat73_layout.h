// The interface of the -v7.3 module (mat73_layout.cpp), which the tool loads
// by name: plain C, so that neither side's C++ runtime matters to the other.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZIVUVI_MAT73_EXPORT __attribute__((visibility("default")))

// The module's file name, and the function the tool looks up in it.
#define ZIVUVI_MAT73_MODULE "zivuvi_mat73.so"
#define ZIVUVI_MAT73_FUNCTION "zivuvi_make_mat73_file"
#define ZIVUVI_MAT73_PREPARE "zivuvi_prepare_mat73"
#define ZIVUVI_MAT73_DEFLATED_FUNCTION "zivuvi_make_deflated_mat73_file"

// The user block, then libhdf5's metadata in one block of this size, then
// the values: libhdf5 1.10 places them at kMat73ValuesOffset whatever the
// name (up to MATLAB's 63 characters) and the size.
inline constexpr std::int64_t kMat73UserBlockSize = 512;
inline constexpr std::int64_t kMat73MetadataBlockSize = 64 * 1024;
inline constexpr std::int64_t kMat73ValuesOffset = kMat73UserBlockSize + kMat73MetadataBlockSize;

// Starts libhdf5; 0 when it cannot.
using PrepareMat73 = int (*)();

// Makes the HDF5 file at path as mat73_file.h says. Returns null and sets
// where the values go and the file's size with them, or says what failed.
using MakeMat73File = const char* (*)(const char* path, const char* name, std::int64_t lines,
                                      std::int32_t columns, std::int64_t* values_offset,
                                      std::int64_t* size);

// The next chunk of a deflated dataset, in the file's order: a zlib stream
// of a whole chunk. 0 when it cannot be read.
using NextChunk = int (*)(void* context, const void** data, std::size_t* size);

// Makes the HDF5 file at path with a chunked, deflated dataset of rows x
// row_length values (as HDF5 orders them), whose chunks of chunk_rows x
// chunk_length values next_chunk gives; sets the file's size. Returns null,
// or says what failed.
using MakeDeflatedMat73File = const char* (*)(const char* path, const char* name, std::int64_t rows,
                                              std::int64_t row_length, std::int64_t chunk_rows,
                                              std::int64_t chunk_length, NextChunk next_chunk,
                                              void* context, std::int64_t* size);
