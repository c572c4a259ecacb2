// A benchmark's table, read into memory before anything is timed.
#pragma once

#include <cstdio>
#include <vector>

// False when the file cannot be opened or read.
inline bool read_whole_file(const char* path, std::vector<char>& text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.insert(text.end(), chunk, chunk + got);
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}
