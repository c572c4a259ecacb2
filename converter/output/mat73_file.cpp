#include "mat73_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "compressed_stream.h"
#include "mat73_layout.h"
#include "platform.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace zivuvi {

#if defined(__linux__)

namespace {

struct Mat73Module {
  MakeMat73File make = nullptr;
  MakeDeflatedMat73File make_deflated = nullptr;
  // Empty when both are there; else why not, for the user's message (what
  // the loader said: a library missing, or no memory to map it).
  std::string failure;
};

Mat73Module load_module() {
  std::string failure = "the -v7.3 module (libhdf5) could not be loaded";
  for (const std::string& place : module_places(ZIVUVI_MAT73_MODULE)) {
    // Never closed: the process ends soon after, and libhdf5 cleans up at exit.
    void* const module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      if (const char* why = dlerror(); why != nullptr && access(place.c_str(), R_OK) == 0)
        failure += std::string(": ") + why;
      continue;
    }
    const auto prepare = reinterpret_cast<PrepareMat73>(dlsym(module, ZIVUVI_MAT73_PREPARE));
    if (prepare == nullptr || prepare() == 0) return {nullptr, nullptr, "libhdf5 could not start"};
    Mat73Module loaded{
        reinterpret_cast<MakeMat73File>(dlsym(module, ZIVUVI_MAT73_FUNCTION)),
        reinterpret_cast<MakeDeflatedMat73File>(dlsym(module, ZIVUVI_MAT73_DEFLATED_FUNCTION)), ""};
    if (loaded.make == nullptr || loaded.make_deflated == nullptr)
      loaded.failure = "the -v7.3 module at " + place + " is not this zivuvi's";
    return loaded;
  }
  return {nullptr, nullptr, failure};
}

const Mat73Module& module() {
  static const Mat73Module loaded = load_module();
  return loaded;
}

// A temporary file that libhdf5 can lay out by name: see lay_out.
const char* temporary_layout(File& temporary, std::string& path) {
  path = temporary_folder() + "/zivuvi-XXXXXX";
  const int descriptor = mkstemp(path.data());
  if (descriptor == -1) return "no temporary file for libhdf5 in TMPDIR";
  temporary = File(fdopen(descriptor, "rb"));
  if (temporary.get() == nullptr) {
    close(descriptor);
    unlink(path.c_str());
    return "no temporary file for libhdf5 in TMPDIR";
  }
  return nullptr;
}

// libhdf5 lays out a file by name, and will not take a nameless one's
// (/proc/self/fd): a temporary file in TMPDIR, whose name is removed as soon
// as libhdf5 is done with it, and which is read through `temporary`.
// Returns null, or why not. Only once the module has loaded
// (Mat73File::prepared).
const char* lay_out(const char* name, std::int64_t lines, std::int32_t columns, File& temporary,
                    std::int64_t& values_offset, std::int64_t& size) {
  std::string path;
  if (const char* failure = temporary_layout(temporary, path)) return failure;
  const char* const failure =
      module().make(path.c_str(), name, lines, columns, &values_offset, &size);
  unlink(path.c_str());
  return failure;
}

// The chunks as CompressedStream wrote them, each after its size.
struct ChunkReader {
  std::FILE* chunks;
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t capacity;
};

int next_chunk(void* context, const void** data, std::size_t* size) {
  auto& reader = *static_cast<ChunkReader*>(context);
  unsigned char length[4];
  if (std::fread(length, 1, sizeof length, reader.chunks) != sizeof length) return 0;
  const std::size_t wanted = std::size_t{length[0]} | std::size_t{length[1]} << 8 |
                             std::size_t{length[2]} << 16 | std::size_t{length[3]} << 24;
  if (wanted > reader.capacity ||
      std::fread(reader.buffer.get(), 1, wanted, reader.chunks) != wanted) {
    return 0;
  }
  *data = reader.buffer.get();
  *size = wanted;
  return 1;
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

bool mat73_module_found() {
  for (const std::string& place : module_places(ZIVUVI_MAT73_MODULE)) {
    if (access(place.c_str(), R_OK) == 0) return true;
  }
  return false;
}

Mat73File::Mat73File(const char* name, bool deflated) : name_(name), deflated_(deflated) {}

Mat73File::~Mat73File() {
  if (preparing_.joinable()) preparing_.join();
}

void Mat73File::start_loading() {
  if (preparing_.joinable()) return;
  try {
    preparing_ = std::thread([] { module(); });
  } catch (const std::exception&) {
    // finish loads it, then.
  }
}

bool Mat73File::prepared() {
  if (preparing_.joinable()) preparing_.join();
  // The loading thread leaves error_ alone: begin may have set it meanwhile.
  const std::string& failure = module().failure;
  if (!failure.empty()) error_ = failure;
  return failure.empty();
}

bool Mat73File::begin(std::FILE* destination) {
  destination_ = destination;
  values_offset_ = deflated_ ? 0 : kMat73ValuesOffset;
  if (deflated_) {
    chunks_ = File(open_temporary_file());
    if (chunks_.get() == nullptr) {
      error_ = std::strerror(errno);
      return false;
    }
  }
  // A failed run leaves no header that looks whole.
  const std::int64_t cleared = deflated_ ? kMat73UserBlockSize : values_offset_;
  const std::string zeros(static_cast<std::size_t>(cleared), '\0');
  if (std::fseek(destination, 0, SEEK_SET) != 0 ||
      std::fwrite(zeros.data(), 1, zeros.size(), destination) != zeros.size()) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool Mat73File::finish(std::int64_t lines, std::int32_t columns, std::int64_t& size) {
  if (!prepared()) return false;
  if (deflated_) return finish_deflated(lines, columns, size);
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

bool Mat73File::finish_deflated(std::int64_t rows, std::int64_t row_length, std::int64_t& size) {
  const ChunkShape shape = chunk_shape(row_length);
  ChunkReader reader{chunks_.get(), nullptr, kCompressedChunkCapacity};
  reader.buffer.reset(new (std::nothrow) unsigned char[reader.capacity]);
  if (reader.buffer == nullptr || std::fflush(chunks_.get()) != 0 ||
      std::fseek(chunks_.get(), 0, SEEK_SET) != 0) {
    error_ = reader.buffer == nullptr ? "no memory for a chunk" : std::strerror(errno);
    return false;
  }
  File layout(nullptr);
  std::string path;
  const char* failure = temporary_layout(layout, path);
  if (failure == nullptr) {
    failure = module().make_deflated(path.c_str(), name_, rows, row_length, shape.rows,
                                     shape.length, next_chunk, &reader, &size);
    unlink(path.c_str());
  }
  if (failure != nullptr) {
    error_ = failure;
    return false;
  }
  errno = 0;
  if (!copy_range(layout.get(), destination_, 0, size)) {
    error_ = errno != 0 ? std::strerror(errno) : "the file could not be written";
    return false;
  }
  return true;
}

#else

bool mat73_module_found() {
  return false;
}

Mat73File::Mat73File(const char* name, bool deflated) : name_(name), deflated_(deflated) {}

Mat73File::~Mat73File() = default;

void Mat73File::start_loading() {}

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

bool Mat73File::finish_deflated(std::int64_t, std::int64_t, std::int64_t&) {
  return false;
}

#endif

}  // namespace zivuvi
