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
  Hdf5Id creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
  // No times in the objects' headers: the same table gives the same bytes.
  if (!creation.valid() || H5Pset_userblock(creation.get(), kUserBlockSize) < 0 ||
      H5Pset_obj_track_times(creation.get(), false) < 0) {
    return "libhdf5 could not set up the file";
  }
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
  Hdf5Id properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  // Its place in the file now, and nothing written there: the values come
  // from the tool.
  if (!space.valid() || !properties.valid() ||
      H5Pset_layout(properties.get(), H5D_CONTIGUOUS) < 0 ||
      H5Pset_alloc_time(properties.get(), H5D_ALLOC_TIME_EARLY) < 0 ||
      H5Pset_fill_time(properties.get(), H5D_FILL_TIME_NEVER) < 0 ||
      H5Pset_obj_track_times(properties.get(), false) < 0) {
    return "libhdf5 could not set up the dataset";
  }
  Hdf5Id dataset(H5Dcreate2(file.get(), name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                            properties.get(), H5P_DEFAULT),
                 H5Dclose);
  if (!dataset.valid()) {
    return "libhdf5 could not make the dataset (the disk may be full)";
  }
  // MATLAB's class attribute: a scalar string of six bytes, null-terminated
  // by its type's padding rule, as MATLAB writes it (matio reads a
  // null-padded one as "doubl").
  Hdf5Id text(H5Tcopy(H5T_C_S1), H5Tclose);
  Hdf5Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
  if (!text.valid() || !scalar.valid() || H5Tset_size(text.get(), 6) < 0 ||
      H5Tset_strpad(text.get(), H5T_STR_NULLTERM) < 0) {
    return "libhdf5 could not set up the class attribute";
  }
  Hdf5Id attribute(
      H5Acreate2(dataset.get(), "MATLAB_class", text.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT),
      H5Aclose);
  if (!attribute.valid() || H5Awrite(attribute.get(), text.get(), "double") < 0) {
    return "libhdf5 could not write the class attribute";
  }
  const haddr_t offset = H5Dget_offset(dataset.get());
  if (offset == HADDR_UNDEF) {
    return "libhdf5 gave the dataset no place in the file";
  }
  attribute.close();
  dataset.close();
  if (!file.close()) {
    return "libhdf5 could not write the file (the disk may be full)";
  }
  if (!write_user_block(path)) {
    return "the header could not be written";
  }
  std::FILE* written = std::fopen(path, "rb");
  std::int64_t written_size = 0;
  if (written != nullptr && std::fseek(written, 0, SEEK_END) == 0) {
    written_size = std::ftell(written);
  }
  if (written != nullptr) std::fclose(written);
  const std::int64_t values_end =
      static_cast<std::int64_t>(offset) + lines * columns * std::int64_t{sizeof(double)};
  *values_offset = static_cast<std::int64_t>(offset);
  *size = written_size > values_end ? written_size : values_end;
  return nullptr;
}
