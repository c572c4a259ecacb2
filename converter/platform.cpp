/*
 * Gives the converter one set of calls for files, pipes, paths, processors and large memory,
 * written once for Windows and once for POSIX, with some parts for Linux alone. Opening calls wrap
 * a system handle or descriptor in a C stream, and the streams meant for writing output are left
 * without a buffer. Several of the reads and writes then go beneath the stream to that handle or
 * descriptor, which is why buffered output is flushed before the file is measured, cut or written
 * directly. Reads and writes at an offset carry their own position, so threads can work on
 * separate parts of one file.
 */
#include "platform.h"

#include <bit>
#include <cstdint>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <climits>
#include <csignal>
#endif

// Where the modules are installed, from the executable's folder; CMake says
// where for an installed tool.
#ifndef ZIVUVI_MODULES_INSTALLED
#define ZIVUVI_MODULES_INSTALLED "../libexec/zivuvi"
#endif

namespace zivuvi {
namespace {

// Long enough not to spin, short enough that Ctrl-C feels immediate.
constexpr int kWaitMilliseconds = 100;

// The tool writes in blocks of its own: the stream's buffer would only cut
// them into system calls of a few kilobytes. (Reading keeps it: it answers
// the peeks at the end of each block.)
std::FILE* unbuffered(std::FILE* file) {
  // setvbuf has to come before any other operation on the stream, so this is done right after
  // opening. A null from a failed open passes through for the caller to test.
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

// The extended prefix lifts the length limit of Windows paths but also turns off their
// normalizing, so the path given here must already be full. A long C:\data\... becomes
// \\?\C:\data\..., and a long \\server\share\... becomes \\?\UNC\server\share\....
std::wstring extended_length_path(const std::wstring& full_path) {
  // Past 247 characters a directory, past 259 a file fails in the plain form.
  constexpr std::size_t kLongestPlainPath = 247;
  if (full_path.size() <= kLongestPlainPath) return full_path;
  const bool drive = full_path.size() >= 3 && full_path[1] == L':' && full_path[2] == L'\\';
  if (drive) return L"\\\\?\\" + full_path;
  const bool unc = full_path.starts_with(L"\\\\") && !full_path.starts_with(L"\\\\?\\") &&
                   !full_path.starts_with(L"\\\\.\\");
  if (unc) return L"\\\\?\\UNC\\" + full_path.substr(2);
  return full_path;
}

#ifdef _WIN32

namespace {

// The path as the file system takes it at any length: made full (the
// extended form skips that, and "." and ".." with it) and extended if long.
std::wstring native_path(const wchar_t* path) {
  // The first call gives the size with the terminating null, the second the length without it. So
  // length >= size means that the path no longer fitted, for instance because the current folder
  // changed between the calls; the path is then used as it was given.
  const DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path, size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return extended_length_path(full);
}

}  // namespace

std::string to_utf8(const NativeChar* argument) {
  // With -1 as the length the size includes the terminating null: 1 is an empty argument and 0 a
  // failed conversion, and both give an empty string. For "ab" the size is 3 and the string gets 2
  // characters.
  const int size = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, argument, -1, text.data(), size, nullptr, nullptr);
  return text;
}

std::string separator_argument(const NativeChar* argument) {
  // A high surrogate followed by another unit is taken as one character of two units, so that the
  // code page is asked about the whole of it.
  const int length = argument[0] >= 0xD800 && argument[0] < 0xDC00 && argument[1] != 0 ? 2 : 1;
  if (argument[0] < 0x80) return to_utf8(argument);
  char byte[4];
  BOOL lost = FALSE;
  // WC_NO_BEST_FIT_CHARS: a character the code page lacks must not become a
  // look-alike (an a for an ā).
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, argument, length, byte,
                                       sizeof byte, nullptr, &lost);
  // A character that the code page has as one byte becomes that byte: é is E9 in code page 1252.
  // One it lacks, or holds in several bytes, stays in UTF-8, for is_usable_separator to judge.
  if (size == 1 && !lost) return std::string(1, byte[0]);
  return to_utf8(argument);
}

namespace {

HANDLE handle_of(std::FILE* file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

std::FILE* open_file(const NativeChar* path, const char* mode) {
  // Only the first letter of the mode counts, and both ways are binary: text mode would translate
  // line ends.
  std::FILE* file = _wfopen(native_path(path).c_str(), mode[0] == 'r' ? L"rb" : L"wb");
  return mode[0] == 'r' ? file : unbuffered(file);
}

std::FILE* open_destination(const NativeChar* path) {
  // Without _O_TRUNC an existing file keeps its contents on opening. What is left past the new end
  // goes when cut_to_size is called.
  const int descriptor =
      _wopen(native_path(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (descriptor == -1) return nullptr;
  std::FILE* file = unbuffered(_fdopen(descriptor, "wb"));
  // The stream owns the descriptor only once _fdopen has succeeded; until then it has to be closed
  // here.
  if (file == nullptr) _close(descriptor);
  return file;
}

bool cut_to_size(std::FILE* file, std::int64_t size) {
  if (std::fflush(file) != 0) return false;
  // A pipe or a console has no length to cut, which counts as success.
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return true;
  return _chsize_s(_fileno(file), size) == 0;
}

bool reserve_blocks(std::FILE*, std::int64_t, std::int64_t) {
  return false;
}

// Volume serial number and file index identify a file as device and inode do.
bool is_same_file(std::FILE* stream, const NativeChar* path) {
  BY_HANDLE_FILE_INFORMATION stream_info;
  const HANDLE stream_handle = handle_of(stream);
  if (stream_handle == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandle(stream_handle, &stream_info)) {
    return false;
  }
  // Access 0 asks for the file's attributes alone and every kind of sharing is allowed, so the
  // check also works while the file is open elsewhere. FILE_FLAG_BACKUP_SEMANTICS is what lets a
  // directory be opened.
  const HANDLE named = CreateFileW(native_path(path).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A path that cannot be opened, such as a destination that does not exist yet, counts as a
  // different file.
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION path_info;
  const bool same = GetFileInformationByHandle(named, &path_info) &&
                    stream_info.dwVolumeSerialNumber == path_info.dwVolumeSerialNumber &&
                    stream_info.nFileIndexHigh == path_info.nFileIndexHigh &&
                    stream_info.nFileIndexLow == path_info.nFileIndexLow;
  CloseHandle(named);
  return same;
}

bool are_same_file(std::FILE* one, std::FILE* other) {
  BY_HANDLE_FILE_INFORMATION one_info;
  BY_HANDLE_FILE_INFORMATION other_info;
  return GetFileInformationByHandle(handle_of(one), &one_info) &&
         GetFileInformationByHandle(handle_of(other), &other_info) &&
         one_info.dwVolumeSerialNumber == other_info.dwVolumeSerialNumber &&
         one_info.nFileIndexHigh == other_info.nFileIndexHigh &&
         one_info.nFileIndexLow == other_info.nFileIndexLow;
}

bool names_a_stream(const NativeChar* path) {
  const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
}

// A directory does not open as a file here.
bool holds_data(std::FILE*) {
  return true;
}

bool can_seek(std::FILE* file) {
  return GetFileType(handle_of(file)) == FILE_TYPE_DISK;
}

bool writes_from_start(std::FILE* file) {
  // The position is asked of the descriptor, not of the stream: output that already stands in the
  // file, as after a redirection that continues it, makes this false.
  return can_seek(file) && _lseeki64(_fileno(file), 0, SEEK_CUR) == 0;
}

std::int64_t file_size(std::FILE* file) {
  LARGE_INTEGER size;
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK || !GetFileSizeEx(handle_of(file), &size)) {
    return -1;
  }
  return size.QuadPart;
}

bool is_terminal(std::FILE* file) {
  return _isatty(_fileno(file)) != 0;
}

unsigned available_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  // Each set bit is a processor this process may run on: a mask of 1011 in binary gives 3.
  const int count = std::popcount(static_cast<std::uint64_t>(process_mask));
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::FILE* open_source_without_waiting(const char* path) {
  return std::fopen(path, "rb");
}

// Reads beneath the stream, so bytes already in the stream's buffer are not seen here. `got` is
// above 0 only with Waited::data; nothing_yet asks the caller to look whether to stop and then to
// call again.
Waited read_waiting(std::FILE* file, char* out, std::size_t size, std::size_t& got) {
  got = 0;
  const HANDLE handle = handle_of(file);
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (GetFileType(handle) == FILE_TYPE_PIPE) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe. A broken pipe means that the
    // writer has closed its end, which is the normal end of the data.
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? Waited::end : Waited::failed;
    }
    if (available == 0) {
      Sleep(kWaitMilliseconds);
      return Waited::nothing_yet;
    }
  }
  DWORD read = 0;
  if (!ReadFile(handle, out, wanted, &read, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? Waited::end : Waited::failed;
  }
  got = read;
  return read == 0 ? Waited::end : Waited::data;
}

std::FILE* open_temporary_file() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // GetTempFileNameW with 0 as its number also creates the file, to reserve the name. That is why
  // CREATE_ALWAYS opens it again below, and why the name is deleted if that fails.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"ziv", 0, name) == 0) {
    return nullptr;
  }
  const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    return nullptr;
  }
  // Ownership moves up a step at a time: the descriptor takes over the handle, then the stream
  // takes over the descriptor. Each failure closes just the outermost one, and closing the handle
  // deletes the file.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "w+b");
  if (file == nullptr) _close(descriptor);
  return file;
}

std::FILE* binary_standard_stream(std::FILE* stream) {
  // In text mode the C library would write each line feed as a carriage return and a line feed,
  // which would shift every binary value after it.
  _setmode(_fileno(stream), _O_BINARY);
  return stream == stdout ? unbuffered(stream) : stream;
}

bool write_both(std::FILE* file, const void* first, std::size_t first_size, const void* second,
                std::size_t second_size) {
  return std::fwrite(first, 1, first_size, file) == first_size &&
         std::fwrite(second, 1, second_size, file) == second_size;
}

namespace {

// Windows takes the offset in two halves of 32 bits. For 5 GiB, 0x140000000, Offset is 0x40000000
// and OffsetHigh is 1.
OVERLAPPED place_at(std::int64_t offset, std::size_t done) {
  OVERLAPPED place{};
  const auto at = static_cast<std::uint64_t>(offset) + done;
  place.Offset = static_cast<DWORD>(at);
  place.OffsetHigh = static_cast<DWORD>(at >> 32);
  return place;
}

// At most what one call moves.
DWORD piece_of(std::size_t left) {
  // A call takes its size as a DWORD, so larger transfers go in pieces of 1 GiB, which the loops
  // below put together.
  return static_cast<DWORD>(std::min<std::size_t>(left, 1U << 30));
}

}  // namespace

// True with `got` below `size` means that the file ended there, so a caller that needs all the
// bytes has to compare the two.
bool read_at(std::FILE* file, void* out, std::size_t size, std::int64_t offset, std::size_t& got) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  got = 0;
  while (got < size) {
    OVERLAPPED place = place_at(offset, got);
    DWORD read = 0;
    if (!ReadFile(handle, static_cast<char*>(out) + got, piece_of(size - got), &read, &place)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return true;
      errno = EIO;
      return false;
    }
    if (read == 0) return true;
    got += read;
  }
  return true;
}

bool write_at(std::FILE* file, const void* data, std::size_t size, std::int64_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  std::size_t written = 0;
  while (written < size) {
    OVERLAPPED place = place_at(offset, written);
    DWORD done = 0;
    if (!WriteFile(handle, static_cast<const char*>(data) + written, piece_of(size - written),
                   &done, &place)) {
      // WriteFile reports through GetLastError, so errno is set by hand, as the POSIX version
      // leaves it: a full disk stays distinct from other failures.
      errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    written += done;
  }
  return true;
}

// SIGXFSZ is a POSIX signal, so there is nothing to turn off here.
void fail_writes_past_file_size_limit() {}

#else

std::string to_utf8(const NativeChar* argument) {
  return argument;
}

void fail_writes_past_file_size_limit() {
  // By default this signal ends the process when a write passes the file size limit. Ignored, it
  // lets the write fail with EFBIG, which the usual error path can report. The setting holds for
  // the whole process.
  std::signal(SIGXFSZ, SIG_IGN);
}

std::string separator_argument(const NativeChar* argument) {
  return argument;
}

std::FILE* open_file(const NativeChar* path, const char* mode) {
  std::FILE* file = std::fopen(path, mode);
  return mode[0] == 'r' ? file : unbuffered(file);
}

std::FILE* open_destination(const NativeChar* path) {
  // There is no O_TRUNC, so an existing file keeps its contents until they are overwritten or cut
  // off by cut_to_size. The umask narrows 0666 for a new file.
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor == -1) return nullptr;
  std::FILE* file = unbuffered(fdopen(descriptor, "wb"));
  if (file == nullptr) close(descriptor);
  return file;
}

bool cut_to_size(std::FILE* file, std::int64_t size) {
  if (std::fflush(file) != 0) return false;
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return false;
  // Devices and pipes have no length to cut, and a file already of the right size needs no call.
  if (!S_ISREG(status.st_mode) || status.st_size == size) return true;
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

#ifdef __linux__
bool reserve_blocks(std::FILE* file, std::int64_t size, std::int64_t end) {
  struct stat status {};
  if (std::fflush(file) != 0 || fstat(fileno(file), &status) != 0) return false;
  // Never a file holding more than this run wrote: another's blocks past it.
  if (!S_ISREG(status.st_mode) || status.st_size != size || end <= size) return false;
  // tmpfs would clear every page of it at once, on this thread alone.
  struct statfs file_system {};
  if (fstatfs(fileno(file), &file_system) != 0 || file_system.f_type == TMPFS_MAGIC) return false;
  // A failure (no room, a file system without it) may still have given part.
  fallocate(fileno(file), 0, static_cast<off_t>(size), static_cast<off_t>(end - size));
  // True means that the file may have changed, not that all the room was given. With mode 0 a
  // successful fallocate also moves the file's size to `end`, so a tail that is not written has to
  // be cut off afterwards.
  return true;
}
#else
bool reserve_blocks(std::FILE*, std::int64_t, std::int64_t) {
  return false;
}
#endif

bool is_same_file(std::FILE* stream, const NativeChar* path) {
  struct stat stream_status {};
  struct stat path_status {};
  if (fstat(fileno(stream), &stream_status) != 0) return false;
  if (stat(path, &path_status) != 0) return false;
  // An inode number is unique only within its device, so both are compared. stat follows symbolic
  // links, so a link to the stream's file counts as the same file.
  return stream_status.st_dev == path_status.st_dev && stream_status.st_ino == path_status.st_ino;
}

bool are_same_file(std::FILE* one, std::FILE* other) {
  struct stat one_status {};
  struct stat other_status {};
  return fstat(fileno(one), &one_status) == 0 && fstat(fileno(other), &other_status) == 0 &&
         one_status.st_dev == other_status.st_dev && one_status.st_ino == other_status.st_ino;
}

bool names_a_stream(const NativeChar* path) {
  struct stat status {};
  // True for such things as a FIFO, a terminal or /dev/null. A path that does not exist is no
  // stream but a file still to be created.
  return stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

bool holds_data(std::FILE* file) {
  struct stat status {};
  // A directory can be opened for reading here and fails only at the first read, so it is told
  // apart beforehand.
  return fstat(fileno(file), &status) == 0 && !S_ISDIR(status.st_mode);
}

// fseek rather than the descriptor: streams in memory have none, and seek.
bool can_seek(std::FILE* file) {
  return std::fseek(file, 0, SEEK_CUR) == 0;
}

bool writes_from_start(std::FILE* file) {
  // With O_APPEND Linux puts even a pwrite at the end of the file, whatever its offset, so a
  // stream opened for appending cannot take parts by position.
  const int flags = fcntl(fileno(file), F_GETFL);
  return can_seek(file) && flags != -1 && (flags & O_APPEND) == 0 &&
         lseek(fileno(file), 0, SEEK_CUR) == 0;
}

std::int64_t file_size(std::FILE* file) {
  struct stat status {};
  // A pipe or device has no size known beforehand, and -1 tells that apart from an empty file's 0.
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return status.st_size;
}

bool is_terminal(std::FILE* file) {
  return isatty(fileno(file)) != 0;
}

unsigned available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  // Counts the processors this thread may run on, not those of the machine: a process held to 2 of
  // 16 gets 2.
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::FILE* open_source_without_waiting(const char* path) {
  // Without O_NONBLOCK, opening a FIFO would block until some writer opened it, and a request to
  // stop could not be looked at meanwhile.
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor == -1) return nullptr;
  struct stat status {};
  // Only a FIFO stays non-blocking: read_waiting asks it before each read.
  if (fstat(descriptor, &status) != 0 ||
      (!S_ISFIFO(status.st_mode) &&
       fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0)) {
    close(descriptor);
    return nullptr;
  }
  std::FILE* file = fdopen(descriptor, "rb");
  if (file == nullptr) close(descriptor);
  return file;
}

// Waits a limited time for data and then reads from the descriptor, past the stream's buffer,
// whose bytes are not seen here. The result may be shorter than `size` without being the end.
Waited read_waiting(std::FILE* file, char* out, std::size_t size, std::size_t& got) {
  got = 0;
  const int descriptor = fileno(file);
  if (descriptor < 0) {  // a stream in memory, which never waits
    got = std::fread(out, 1, size, file);
    return got != 0 ? Waited::data : std::ferror(file) ? Waited::failed : Waited::end;
  }
  // The poll is needed for more than the wait: a non-blocking read from a FIFO that no writer has
  // opened yet returns 0, which would pass for the end of the data.
  pollfd ready{descriptor, POLLIN, 0};
  // A signal (Ctrl-C) ends the wait early: the caller looks at it.
  const int events = poll(&ready, 1, kWaitMilliseconds);
  if (events == 0 || (events < 0 && errno == EINTR)) return Waited::nothing_yet;
  if (events < 0) return Waited::failed;
  const ssize_t read_size = read(descriptor, out, size);
  if (read_size > 0) {
    got = static_cast<std::size_t>(read_size);
    return Waited::data;
  }
  if (read_size == 0) return Waited::end;
  // These errors mean that no data was there after all or that a signal came in between, so the
  // caller tries again.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Waited::nothing_yet
                                                                   : Waited::failed;
}

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder == nullptr || *folder == '\0' ? "/tmp" : folder;
}

std::FILE* open_temporary_file() {
  const std::string folder_name = temporary_folder();
  const char* const folder = folder_name.c_str();
  int descriptor = -1;
#ifdef O_TMPFILE
  // Nameless from the start where the file system can: nothing to remove.
  descriptor = open(folder, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  // A kernel or file system without O_TMPFILE fails the first open. The file then gets a name for
  // a moment: once it is unlinked, its data lives until the descriptor is closed, even if the
  // process dies.
  if (descriptor == -1) {
    std::string name = std::string(folder) + "/zivuvi-XXXXXX";
    // mkstemp writes the name it chose over the X's, so it needs the string's own memory, and
    // unlink then sees the real name.
    descriptor = mkstemp(name.data());
    if (descriptor == -1) return nullptr;
    unlink(name.c_str());
  }
  std::FILE* file = fdopen(descriptor, "w+b");
  if (file == nullptr) close(descriptor);
  return file;
}

std::FILE* binary_standard_stream(std::FILE* stream) {
  return stream == stdout ? unbuffered(stream) : stream;
}

// Hands both pieces to the system in one writev call, and goes round again for whatever a short
// write left over.
bool write_both(std::FILE* file, const void* first, std::size_t first_size, const void* second,
                std::size_t second_size) {
  // writev goes beneath the stream, so anything still in the stream's buffer has to go out first
  // or it would land after these bytes.
  if (std::fflush(file) != 0) return false;
  iovec pieces[2] = {{const_cast<void*>(first), first_size},
                     {const_cast<void*>(second), second_size}};
  iovec* piece = pieces;
  int count = 2;
  while (count > 0) {
    const ssize_t written = writev(fileno(file), piece, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    // Drops the pieces written in full, then moves into the one cut short. With pieces of 80 and
    // 1000 bytes and 100 written, the first is dropped, 20 are left, and the second goes on from
    // byte 20 with 980 to write. An empty piece is dropped too, so the loop ends.
    while (count > 0 && left >= piece->iov_len) {
      left -= piece->iov_len;
      ++piece;
      --count;
    }
    if (count > 0) {
      piece->iov_base = static_cast<char*>(piece->iov_base) + left;
      piece->iov_len -= left;
    }
  }
  return true;
}

// pread leaves the descriptor's position alone, so threads can read through the same stream at
// once. True with `got` below `size` means that the file ended first.
bool read_at(std::FILE* file, void* out, std::size_t size, std::int64_t offset, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t read = pread(fileno(file), static_cast<char*>(out) + got, size - got,
                               static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (read < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (read == 0) return true;
    got += static_cast<std::size_t>(read);
  }
  return true;
}

// A short write goes on from where it stopped, so true means that all the bytes were taken. On
// failure errno is as pwrite left it, and a first part may already be in the file.
bool write_at(std::FILE* file, const void* data, std::size_t size, std::int64_t offset) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t done =
        pwrite(fileno(file), static_cast<const char*>(data) + written, size - written,
               static_cast<off_t>(offset + static_cast<std::int64_t>(written)));
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(done);
  }
  return true;
}

#endif

// Memory a run fills once.
#ifdef __linux__
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Rounds up to the system's page size, which is asked once: with pages of 4096 bytes, 5000 gives
// 8192 and 8192 stays 8192.
std::size_t whole_pages(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Rounds up to the next multiple of 2 MiB: 3 MiB gives 4 MiB, and an aligned address stays as it
// is.
std::uintptr_t huge_page_from(std::uintptr_t address) {
  return (address + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

// Huge pages only cover whole, aligned 2 MiB: the mapping is made a huge
// page larger and cut to start aligned, and holds what was asked for, not a
// page more; the rest of a huge page stays in small pages. Less than one
// goes to the heap.
void* allocate_large(std::size_t bytes) {
  // LargeMemoryRelease makes the same comparison to choose how to free, so the two have to change
  // together.
  if (bytes < kHugePage) return ::operator new(bytes, std::nothrow);
  const std::size_t size = whole_pages(bytes);
  void* const mapped =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = huge_page_from(start);
  // Gives back the ends around the aligned part. If 3 MiB are asked for and the mapping starts at
  // 1 MiB, it covers 1 to 6 MiB; the block starts at 2, so 1 to 2 and 5 to 6 are unmapped. The
  // test is there because munmap refuses a length of 0; the tail is never empty, as `aligned` is
  // less than a huge page past `start`.
  if (aligned > start) munmap(mapped, aligned - start);
  munmap(reinterpret_cast<void*>(aligned + size), start + kHugePage - aligned);
  advise_huge_pages(reinterpret_cast<void*>(aligned), size);
  return reinterpret_cast<void*>(aligned);
}

// `bytes` has to be the size asked of allocate_large: it tells heap from mapping, and rounded to
// whole pages it gives the length still mapped.
void LargeMemoryRelease::operator()(void* memory) const {
  if (bytes < kHugePage) {
    ::operator delete(memory);
  } else {
    munmap(memory, whole_pages(bytes));
  }
}

// Where the system lends huge pages only on request; refused, the memory is
// the same in small pages.
void advise_huge_pages(void* memory, std::size_t bytes) {
  // Rounds inward, so that only huge pages lying wholly in the memory are advised. For 6 MiB
  // starting at 1 MiB, the range from 2 to 6 MiB is named. Memory that holds no whole one gives
  // first >= end and no call.
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = huge_page_from(start);
  const std::uintptr_t end = (start + bytes) / kHugePage * kHugePage;
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
#else
void* allocate_large(std::size_t bytes) {
  return ::operator new(bytes, std::nothrow);
}

void LargeMemoryRelease::operator()(void* memory) const {
  ::operator delete(memory);
}

void advise_huge_pages(void*, std::size_t) {}
#endif

#ifdef __linux__
std::vector<std::string> module_places(const char* file_name) {
  char executable[PATH_MAX];
  // readlink adds no terminating null, so a byte is kept free for it.
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) return {};
  executable[length] = '\0';
  std::string folder(executable);
  // Keeps the slash: /usr/bin/tool leaves /usr/bin/. The folder of the executable comes first in
  // the result, then the installed place relative to it.
  folder.erase(folder.rfind('/') + 1);
  return {folder + file_name, folder + ZIVUVI_MODULES_INSTALLED "/" + file_name};
}
#endif

}  // namespace zivuvi
