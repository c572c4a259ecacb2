// What differs between Linux and Windows, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zivuvi {

// The command line's characters: Windows passes UTF-16, so that every name,
// in any script, reaches the file system unchanged; elsewhere, bytes.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// An argument as UTF-8: converted from UTF-16 on Windows, the bytes as given
// elsewhere.
std::string to_utf8(const NativeChar* argument);

// A dec_sep or delim argument as the bytes to look for in the text. Windows
// passes it in UTF-16: a first character beyond ASCII becomes its one byte in
// the active ANSI code page, the code page of the tables its programs write,
// when it has exactly one there (no look-alike); else its UTF-8, which
// is_usable_separator refuses. Elsewhere, the bytes as given.
std::string separator_argument(const NativeChar* argument);

// A full Windows path in the form that opens at any length (\\?\C:\... or
// \\?\UNC\server\share\...) when it is too long for the plain form; other
// paths unchanged. open_file and is_same_file pass paths through it.
std::wstring extended_length_path(const std::wstring& full_path);

// mode is "rb" or "wb".
std::FILE* open_file(const NativeChar* path, const char* mode);

// Opens path for writing from its start, creating it if missing, without
// emptying it first: an existing file is written over in place and cut to
// its new length at the end (cut_to_size). Emptying a file and writing it
// again makes ext4 push its blocks to disk at close, which doubled the time
// of a run into an existing file.
std::FILE* open_destination(const NativeChar* path);

// Cuts a regular file to `size` bytes, after flushing the stream; true for
// anything else, which has no length to cut.
bool cut_to_size(std::FILE* file, std::int64_t size);

// Gives a regular file that holds exactly `size` bytes its blocks up to
// `end` at once, the file's length with them, where the system can (Linux):
// ext4 otherwise reserves each block as it is first written, a tenth of a
// run's system time. True when the file may have grown: the caller cuts it
// to what it wrote (cut_to_size) on every path.
bool reserve_blocks(std::FILE* file, std::int64_t size, std::int64_t end);

// An open file that is closed on every path; close() tells whether
// everything written reached the file.
class File {
 public:
  explicit File(std::FILE* file) : file_(file) {}
  ~File() {
    if (file_ != nullptr) std::fclose(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      if (file_ != nullptr) std::fclose(file_);
      file_ = other.file_;
      other.file_ = nullptr;
    }
    return *this;
  }

  std::FILE* get() const { return file_; }
  bool close() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
  }

 private:
  std::FILE* file_;
};

// Whether path names the file that stream is open on, by any name: the same
// path, a hard link or a symbolic link. False when it does not exist.
bool is_same_file(std::FILE* stream, const NativeChar* path);

// Whether the two streams are open on the same file.
bool are_same_file(std::FILE* one, std::FILE* other);

// Whether path names what writes only in order: a pipe, a device, a terminal
// or a socket. False for a regular file, nothing, or a directory (which then
// fails to open, and says so).
bool names_a_stream(const NativeChar* path);

// False for what opens but holds no data to read, such as a directory.
bool holds_data(std::FILE* file);

// Whether the file position can be set: false for a pipe or a terminal.
bool can_seek(std::FILE* file);

// Whether writing from the file's current position starts the file and may
// go back to it: false for a pipe, for a stream opened to append (>>), whose
// writes all go to the end, and for one that starts past the file's start
// (a shell's { echo title; zivuvi ... -; } > f). Such a destination is
// written in order, as a pipe is, and never cut to size.
bool writes_from_start(std::FILE* file);

// The size of a regular file, or -1 when it has none (a pipe).
std::int64_t file_size(std::FILE* file);

bool is_terminal(std::FILE* file);

// The processors this process may run on (its affinity), at least 1.
unsigned available_processors();

// Memory of megabytes that a run fills once (the parts' values, the tiles of
// wide tables): on Linux in huge pages where the system lends them on
// request, so that it is not faulted in 4 KiB at a time (in a virtual
// machine a fault costs microseconds: tiles of wide tables took 0.85x the
// time). Null when it cannot be had; LargeMemoryRelease gives it back.
void* allocate_large(std::size_t bytes);

struct LargeMemoryRelease {
  std::size_t bytes = 0;
  void operator()(void* memory) const;
};

template <typename T>
using LargeArray = std::unique_ptr<T[], LargeMemoryRelease>;

// Asks for huge pages for the whole 2 MiB that [memory, memory + bytes)
// covers, memory someone else allocated and a run fills once (zivuvi_read's
// matrix).
void advise_huge_pages(void* memory, std::size_t bytes);

template <typename T>
LargeArray<T> make_large_array(std::size_t count) {
  const std::size_t bytes = count * sizeof(T);
  return LargeArray<T>(static_cast<T*>(allocate_large(bytes)), LargeMemoryRelease{bytes});
}

// Opens path for reading without waiting for the writer of a FIFO that has
// none yet: read_waiting waits for it, a fraction of a second at a time.
std::FILE* open_source_without_waiting(const char* path);

enum class Waited : std::uint8_t { data, end, nothing_yet, failed };

// Reads what the file has, up to `size` bytes, from its descriptor (nothing
// may have been read through the stream). A pipe that sends nothing is
// waited for at most a fraction of a second (nothing_yet), so that a caller
// can look at a stop request between waits however long the pipe is silent.
Waited read_waiting(std::FILE* file, char* out, std::size_t size, std::size_t& got);

#ifndef _WIN32
// TMPDIR, or /tmp.
std::string temporary_folder();
#endif

// Lets a write past the size limit of files (`ulimit -f`) fail with EFBIG,
// which the tool reports, rather than end the process with a signal.
void fail_writes_past_file_size_limit();

// A new file for reading and writing, in TMPDIR (%TEMP% on Windows), that
// the system removes when it is closed or the process ends, however it ends.
// Null when none can be made; errno then says why.
std::FILE* open_temporary_file();

// Standard input or output for binary data: no text mode translation on
// Windows, and standard output without a buffer of its own, as every
// destination (the tool writes in large blocks).
std::FILE* binary_standard_stream(std::FILE* stream);

#ifdef __linux__
// Where a module of the tool (a shared object it loads only when an option
// needs it) may be: beside the executable, as in a build tree, else where it
// is installed, relative to the executable's folder.
std::vector<std::string> module_places(const char* file_name);
#endif

// Writes the two pieces one after the other, in one system call where the
// system has one for that. False when the write fails (errno says why).
bool write_both(std::FILE* file, const void* first, std::size_t first_size, const void* second,
                std::size_t second_size);

// Reads up to `size` bytes from `offset` in the file, short only at its end,
// without using or moving the stream's position: threads read their own
// parts of one file at once. The stream's own buffer plays no part. False
// when a read fails (errno says why).
bool read_at(std::FILE* file, void* out, std::size_t size, std::int64_t offset, std::size_t& got);

// Writes `size` bytes at `offset` in the file, the same way. False when a
// write fails (errno says why).
bool write_at(std::FILE* file, const void* data, std::size_t size, std::int64_t offset);

}  // namespace zivuvi
