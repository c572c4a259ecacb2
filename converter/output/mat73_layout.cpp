// The part of -v7.3 that needs libhdf5, in a module of its own that the tool
// loads only for -v7.3 (mat73_file.h): libhdf5 and the libraries it brings
// took 14 ms to load, five times a whole run on a small table.
#include "mat73_layout.h"

#include <hdf5.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kUserBlockSize = kMat73UserBlockSize;
constexpr std::size_t kHeaderTextSize = 116;
// MATLAB's own words, with a fixed date: the same table gives the same bytes.
constexpr char kHeaderText[] =
    "MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Thu Jan  1 00:00:00 1970 HDF5 schema "
    "1.00 .";
static_assert(sizeof kHeaderText - 1 <= kHeaderTextSize);

// An HDF5 identifier closed on every path.
class Hdf5Id {
 public:
  Hdf5Id(hid_t id, herr_t (*closer)(hid_t)) : id_(id), close_(closer) {}
  ~Hdf5Id() {
    if (id_ >= 0) close_(id_);
  }
  Hdf5Id(const Hdf5Id&) = delete;
  Hdf5Id& operator=(const Hdf5Id&) = delete;
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  // Closes now; false when closing failed (the file's last writes).
  bool close() {
    const herr_t closed = id_ >= 0 ? close_(id_) : -1;
    id_ = -1;
    return closed >= 0;
  }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

bool write_user_block(const char* path) {
  unsigned char block[kUserBlockSize] = {};
  std::memset(block, ' ', kHeaderTextSize);
  std::memcpy(block, kHeaderText, sizeof kHeaderText - 1);
  // Bytes 116-123: no subsystem data; then version 0x0200 and the endian mark.
  std::memset(block + kHeaderTextSize, 0, 8);
  const unsigned char version_and_endian[] = {0x00, 0x02, 'I', 'M'};
  std::memcpy(block + kHeaderTextSize + 8, version_and_endian, sizeof version_and_endian);
  std::FILE* file = std::fopen(path, "r+b");
  if (file == nullptr) return false;
  const bool written = std::fwrite(block, 1, sizeof block, file) == sizeof block;
  return std::fclose(file) == 0 && written;
}

// MATLAB's class attribute: a scalar string of six bytes, null-terminated
// by its type's padding rule, as MATLAB writes it (matio reads a
// null-padded one as "doubl").
const char* write_class_attribute(hid_t dataset) {
  Hdf5Id text(H5Tcopy(H5T_C_S1), H5Tclose);
  Hdf5Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
  if (!text.valid() || !scalar.valid() || H5Tset_size(text.get(), 6) < 0 ||
      H5Tset_strpad(text.get(), H5T_STR_NULLTERM) < 0) {
    return "libhdf5 could not set up the class attribute";
  }
  Hdf5Id attribute(
      H5Acreate2(dataset, "MATLAB_class", text.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT),
      H5Aclose);
  if (!attribute.valid() || H5Awrite(attribute.get(), text.get(), "double") < 0) {
    return "libhdf5 could not write the class attribute";
  }
  return nullptr;
}

// A property list of `kind` that `set` sets up, or -1. No times in the
// objects' headers: the same table gives the same bytes.
template <class Set>
hid_t properties_of(hid_t kind, Set set) {
  const hid_t properties = H5Pcreate(kind);
  if (properties >= 0 && (H5Pset_obj_track_times(properties, false) < 0 || !set(properties))) {
    H5Pclose(properties);
    return -1;
  }
  return properties;
}

// A dataset's: no fill values, for the tool writes every value.
hid_t dataset_properties() {
  return properties_of(H5P_DATASET_CREATE, [](hid_t properties) {
    return H5Pset_fill_time(properties, H5D_FILL_TIME_NEVER) >= 0;
  });
}

// The matrix's dataset, with MATLAB's class attribute; -1 with `failure`
// set.
hid_t make_dataset(hid_t file, const char* name, hid_t space, hid_t properties,
                   const char*& failure) {
  const hid_t dataset =
      H5Dcreate2(file, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, properties, H5P_DEFAULT);
  if (dataset < 0) {
    failure = "libhdf5 could not make the dataset (the disk may be full)";
    return -1;
  }
  failure = write_class_attribute(dataset);
  if (failure == nullptr) return dataset;
  H5Dclose(dataset);
  return -1;
}

// The file's: MATLAB's user block.
hid_t file_creation_properties() {
  return properties_of(H5P_FILE_CREATE, [](hid_t properties) {
    return H5Pset_userblock(properties, kUserBlockSize) >= 0;
  });
}

std::int64_t size_of(const char* path) {
  std::FILE* written = std::fopen(path, "rb");
  std::int64_t size = 0;
  if (written != nullptr && std::fseek(written, 0, SEEK_END) == 0) size = std::ftell(written);
  if (written != nullptr) std::fclose(written);
  return size;
}

}  // namespace

extern "C" ZIVUVI_MAT73_EXPORT int zivuvi_prepare_mat73() {
  if (H5open() < 0) return 0;
  // libhdf5 sets up each of its parts on first use: a file in memory with a
  // dataset and an attribute does that here, on the loading thread, rather
  // than in the layout at the end, which every run waits for (about 1.5 ms).
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Hdf5Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  if (!access.valid() || H5Pset_fapl_core(access.get(), 4096, 0) < 0) return 1;
  // Never on disk; a file of that name, should there be one, is left alone.
  Hdf5Id file(H5Fcreate("zivuvi-warm-up", H5F_ACC_EXCL, H5P_DEFAULT, access.get()), H5Fclose);
  const hsize_t one[2] = {1, 1};
  Hdf5Id space(H5Screate_simple(2, one, nullptr), H5Sclose);
  if (!file.valid() || !space.valid()) return 1;
  Hdf5Id dataset(H5Dcreate2(file.get(), "x", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                            H5P_DEFAULT),
                 H5Dclose);
  Hdf5Id text(H5Tcopy(H5T_C_S1), H5Tclose);
  Hdf5Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
  if (!dataset.valid() || !text.valid() || !scalar.valid() || H5Tset_size(text.get(), 6) < 0) {
    return 1;
  }
  Hdf5Id attribute(
      H5Acreate2(dataset.get(), "c", text.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return 1;
}

extern "C" ZIVUVI_MAT73_EXPORT const char* zivuvi_make_mat73_file(
    const char* path, const char* name, std::int64_t lines, std::int32_t columns,
    std::int64_t* values_offset, std::int64_t* size) {
  // libhdf5 prints its error stack on standard error by default; the tool
  // says what failed in its own words.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Hdf5Id creation(file_creation_properties(), H5Pclose);
  if (!creation.valid()) return "libhdf5 could not set up the file";
  // All metadata in one block of its own before the values, which then
  // start at the same place whatever the name and the size: the tool writes
  // them there before libhdf5 has laid out the file.
  Hdf5Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  if (!access.valid() || H5Pset_meta_block_size(access.get(), kMat73MetadataBlockSize) < 0) {
    return "libhdf5 could not set up the file";
  }
  Hdf5Id file(H5Fcreate(path, H5F_ACC_TRUNC, creation.get(), access.get()), H5Fclose);
  if (!file.valid()) {
    return "libhdf5 could not create the file";
  }
  const hsize_t dimensions[2] = {static_cast<hsize_t>(lines), static_cast<hsize_t>(columns)};
  Hdf5Id space(H5Screate_simple(2, dimensions, nullptr), H5Sclose);
  Hdf5Id properties(dataset_properties(), H5Pclose);
  // Its place in the file now, and nothing written there: the values come
  // from the tool.
  if (!space.valid() || !properties.valid() ||
      H5Pset_layout(properties.get(), H5D_CONTIGUOUS) < 0 ||
      H5Pset_alloc_time(properties.get(), H5D_ALLOC_TIME_EARLY) < 0) {
    return "libhdf5 could not set up the dataset";
  }
  const char* failure = nullptr;
  Hdf5Id dataset(make_dataset(file.get(), name, space.get(), properties.get(), failure), H5Dclose);
  if (!dataset.valid()) return failure;
  const haddr_t offset = H5Dget_offset(dataset.get());
  if (offset == HADDR_UNDEF) {
    return "libhdf5 gave the dataset no place in the file";
  }
  dataset.close();
  if (!file.close()) {
    return "libhdf5 could not write the file (the disk may be full)";
  }
  if (!write_user_block(path)) {
    return "the header could not be written";
  }
  const std::int64_t written_size = size_of(path);
  const std::int64_t values_end =
      static_cast<std::int64_t>(offset) + lines * columns * std::int64_t{sizeof(double)};
  *values_offset = static_cast<std::int64_t>(offset);
  *size = written_size > values_end ? written_size : values_end;
  return nullptr;
}

extern "C" ZIVUVI_MAT73_EXPORT const char* zivuvi_make_deflated_mat73_file(
    const char* path, const char* name, std::int64_t rows, std::int64_t row_length,
    std::int64_t chunk_rows, std::int64_t chunk_length, NextChunk next_chunk, void* context,
    std::int64_t* size) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Hdf5Id creation(file_creation_properties(), H5Pclose);
  if (!creation.valid()) return "libhdf5 could not set up the file";
  Hdf5Id file(H5Fcreate(path, H5F_ACC_TRUNC, creation.get(), H5P_DEFAULT), H5Fclose);
  if (!file.valid()) return "libhdf5 could not create the file";
  // Rows without bound: the chunks' shape was fixed before the rows were
  // counted, and a chunk may then hold more rows than the dataset.
  const hsize_t dimensions[2] = {static_cast<hsize_t>(rows), static_cast<hsize_t>(row_length)};
  const hsize_t most[2] = {H5S_UNLIMITED, static_cast<hsize_t>(row_length)};
  const hsize_t chunk[2] = {static_cast<hsize_t>(chunk_rows), static_cast<hsize_t>(chunk_length)};
  Hdf5Id space(H5Screate_simple(2, dimensions, most), H5Sclose);
  Hdf5Id properties(dataset_properties(), H5Pclose);
  // The deflate filter is the chunks' record of how they were made, level 1;
  // the tool deflates them itself.
  if (!space.valid() || !properties.valid() || H5Pset_chunk(properties.get(), 2, chunk) < 0 ||
      H5Pset_deflate(properties.get(), 1) < 0) {
    return "libhdf5 could not set up the dataset";
  }
  const char* failure = nullptr;
  Hdf5Id dataset(make_dataset(file.get(), name, space.get(), properties.get(), failure), H5Dclose);
  if (!dataset.valid()) return failure;
  for (std::int64_t first_row = 0; first_row < rows; first_row += chunk_rows) {
    for (std::int64_t first = 0; first < row_length; first += chunk_length) {
      const void* data = nullptr;
      std::size_t data_size = 0;
      if (next_chunk(context, &data, &data_size) == 0) return "a deflated chunk could not be read";
      const hsize_t offset[2] = {static_cast<hsize_t>(first_row), static_cast<hsize_t>(first)};
      if (H5Dwrite_chunk(dataset.get(), H5P_DEFAULT, 0, offset, data_size, data) < 0) {
        return "libhdf5 could not write a chunk (the disk may be full)";
      }
    }
  }
  dataset.close();
  if (!file.close()) return "libhdf5 could not write the file (the disk may be full)";
  if (!write_user_block(path)) return "the header could not be written";
  *size = size_of(path);
  return nullptr;
}
