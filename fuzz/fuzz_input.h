// Shared by the harnesses: the readers take file names, so every input is
// written to one temporary file first.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace fuzz {

// Writes the input to this process's temporary file and returns its name.
inline const std::string& input_file(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/kaven-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    static std::string kept = name;
    std::atexit([] { unlink(kept.c_str()); });
    // The readers' messages would only slow the fuzzer down; sanitizer
    // reports do not go through std::cerr.
    std::cerr.rdbuf(nullptr);
    return kept;
  }();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
  return path;
}

}  // namespace fuzz
