#include "mat73_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "mat73_layout.h"
#include "platform.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace zivuvi {

#if defined(__linux__)

namespace {

MakeMat73File load_module() {
  for (const std::string& place : module_places(ZIVUVI_MAT73_MODULE)) {
    // Never closed: the process ends soon after, and libhdf5 cleans up at exit.
    if (void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      const auto prepare = reinterpret_cast<PrepareMat73>(dlsym(module, ZIVUVI_MAT73_PREPARE));
      if (prepare == nullptr || prepare() == 0) return nullptr;
      return reinterpret_cast<MakeMat73File>(dlsym(module, ZIVUVI_MAT73_FUNCTION));
    }
  }
  return nullptr;
}

MakeMat73File module() {
  static const MakeMat73File make = load_module();
  return make;
}

// libhdf5 lays out a file by name, and will not take a nameless one's
// (/proc/self/fd): a temporary file in TMPDIR, whose name is removed as soon
// as libhdf5 is done with it, and which is read through `temporary`.
// Returns null, or why not.
const char* lay_out(const char* name, std::int64_t lines, std::int32_t columns, File& temporary,
                    std::int64_t& values_offset, std::int64_t& size) {
  const MakeMat73File make = module();
  if (make == nullptr) return "the -v7.3 module (libhdf5) could not be loaded";
  std::string path = temporary_folder() + "/zivuvi-XXXXXX";
  const int descriptor = mkstemp(path.data());
  if (descriptor == -1) return "no temporary file for libhdf5 in TMPDIR";
  temporary = File(fdopen(descriptor, "rb"));
  if (temporary.get() == nullptr) {
    close(descriptor);
    unlink(path.c_str());
    return "no temporary file for libhdf5 in TMPDIR";
  }
  const char* const failure = make(path.c_str(), name, lines, columns, &values_offset, &size);
  unlink(path.c_str());
  return failure;
}

// Copies [first, last) of `from` to the same place in `to`.
bool copy_range(std::FILE* from, std::FILE* to, std::int64_t first, std::int64_t last) {
  char piece[64 * 1024];
  if (std::fseek(from, static_cast<long>(first), SEEK_SET) != 0 ||
      std::fseek(to, static_cast<long>(first), SEEK_SET) != 0) {
    return false;
  }
  for (std::int64_t at = first; at < last;) {
    const auto wanted =
        static_cast<std::size_t>(std::min(last - at, static_cast<std::int64_t>(sizeof piece)));
    if (std::fread(piece, 1, wanted, from) != wanted ||
        std::fwrite(piece, 1, wanted, to) != wanted) {
      return false;
    }
    at += static_cast<std::int64_t>(wanted);
  }
  return std::fflush(to) == 0;
}

}  // namespace

bool writes_mat73() {
  return module() != nullptr;
}

bool mat73_module_found() {
  for (const std::string& place : module_places(ZIVUVI_MAT73_MODULE)) {
    if (access(place.c_str(), R_OK) == 0) return true;
  }
  return false;
}

Mat73File::Mat73File(const char* name) : name_(name) {
  const auto prepare = [this] {
    if (!writes_mat73()) error_ = "the -v7.3 module (libhdf5) could not be loaded";
  };
  try {
    preparing_ = std::thread(prepare);
  } catch (const std::exception&) {
    prepare();  // here, then
  }
}

Mat73File::~Mat73File() {
  if (preparing_.joinable()) preparing_.join();
}

bool Mat73File::prepared() {
  if (preparing_.joinable()) preparing_.join();
  return error_.empty();
}

bool Mat73File::begin(std::FILE* destination) {
  destination_ = destination;
  values_offset_ = kMat73ValuesOffset;
  const std::string zeros(static_cast<std::size_t>(values_offset_), '\0');
  if (std::fseek(destination, 0, SEEK_SET) != 0 ||
      std::fwrite(zeros.data(), 1, zeros.size(), destination) != zeros.size()) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool Mat73File::finish(std::int64_t lines, std::int32_t columns, std::int64_t& size) {
  if (!prepared()) return false;
  File layout(nullptr);
  std::int64_t values_offset = 0;
  if (const char* failure = lay_out(name_, lines, columns, layout, values_offset, size)) {
    error_ = failure;
    return false;
  }
  // Another libhdf5 could place them elsewhere: no file then, rather than a
  // wrong one.
  if (values_offset != values_offset_) {
    error_ = "this libhdf5 places the values elsewhere than zivuvi wrote them";
    return false;
  }
  const std::int64_t values_end =
      values_offset + lines * columns * static_cast<std::int64_t>(sizeof(double));
  if (!copy_range(layout.get(), destination_, 0, values_offset) ||
      !copy_range(layout.get(), destination_, values_end, size)) {
    error_ = errno != 0 ? std::strerror(errno) : "the file's head could not be written";
    return false;
  }
  return true;
}

#else

bool writes_mat73() {
  return false;
}

bool mat73_module_found() {
  return false;
}

Mat73File::Mat73File(const char* name) : name_(name) {}

Mat73File::~Mat73File() = default;

bool Mat73File::prepared() {
  return false;
}

bool Mat73File::begin(std::FILE*) {
  error_ = "-v7.3 is not built for this system";
  return false;
}

bool Mat73File::finish(std::int64_t, std::int32_t, std::int64_t&) {
  return false;
}

#endif

}  // namespace zivuvi
