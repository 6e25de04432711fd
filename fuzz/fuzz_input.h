// Shared by the harnesses: the readers take file names, so every input is
// written to a temporary file first.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

namespace fuzz {

/// The input as a temporary file, removed again at the end of the run (libFuzzer
/// ends the process without running exit handlers).
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) {
    // The readers' messages would only slow the fuzzer down; sanitizer
    // reports do not go through std::cerr.
    static const bool silenced = (std::cerr.rdbuf(nullptr), true);
    (void)silenced;
    char name[] = "/tmp/kaven-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
      const ssize_t wrote = write(fd, data + done, size - done);
      if (wrote <= 0) std::abort();
      done += static_cast<size_t>(wrote);
    }
    close(fd);
    path_ = name;
  }
  ~InputFile() { unlink(path_.c_str()); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fuzz
