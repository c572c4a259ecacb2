/*
 * On Linux, creates the file through a module opened with dlopen while the program runs, calling a
 * function looked up in it by name. Loading, querying and file creation go through module(), which
 * holds one result for the whole process, so it doesn't matter whether the preload thread or a
 * direct call comes first. Elsewhere the same functions report that the format is unavailable.
 */
#include "mat73_file.h"

#include <exception>

#include "mat73_layout.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>
#endif

namespace zivuvi {

#if defined(__linux__)

namespace {

// Where the module may be: beside the executable (a build tree), else where
// it is installed, relative to the executable's folder.
std::vector<std::string> module_places() {
  char executable[PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) return {};
  executable[length] = '\0';
  std::string folder(executable);
  // Keeps the slash: "/opt/bin/tool" becomes "/opt/bin/".
  folder.erase(folder.rfind('/') + 1);
  return {folder + ZIVUVI_MAT73_MODULE, folder + ZIVUVI_MAT73_INSTALLED "/" ZIVUVI_MAT73_MODULE};
}

// The first module that opens decides: if its prepare function is missing or returns 0, the other
// place is not tried.
MakeMat73File load_module() {
  for (const std::string& place : module_places()) {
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
  // Initialised once even with several threads: a caller arriving while the preload thread is
  // loading waits for it. A null result is kept too, so a failed load is not repeated.
  static const MakeMat73File make = load_module();
  return make;
}

}  // namespace

bool writes_mat73() {
  return module() != nullptr;
}

bool mat73_module_found() {
  for (const std::string& place : module_places()) {
    // Tests readability alone, so writes_mat73() can still be false after this returns true.
    if (access(place.c_str(), R_OK) == 0) return true;
  }
  return false;
}

Mat73Preload::Mat73Preload() {
  try {
    loading_ = std::thread([] { module(); });
  } catch (const std::exception&) {
    // Loaded when it is needed instead.
  }
}

Mat73Preload::~Mat73Preload() {
  // Not joinable if the thread could not start; destroying a joinable std::thread would terminate
  // the process.
  if (loading_.joinable()) loading_.join();
}

Mat73Layout make_mat73_file(const std::string& path, const char* name, std::int64_t lines,
                            std::int32_t columns) {
  Mat73Layout layout;
  const MakeMat73File make = module();
  if (make == nullptr) {
    layout.error = "the -v7.3 module (libhdf5) is not installed";
    return layout;
  }
  // Null means success; otherwise the text becomes the layout's error.
  const char* failure =
      make(path.c_str(), name, lines, columns, &layout.values_offset, &layout.size);
  layout.made = failure == nullptr;
  if (failure != nullptr) layout.error = failure;
  return layout;
}

#else

bool writes_mat73() {
  return false;
}

bool mat73_module_found() {
  return false;
}

Mat73Preload::Mat73Preload() = default;
Mat73Preload::~Mat73Preload() = default;

Mat73Layout make_mat73_file(const std::string&, const char*, std::int64_t, std::int32_t) {
  Mat73Layout layout;
  layout.error = "-v7.3 is not built for this system";
  return layout;
}

#endif

}  // namespace zivuvi
