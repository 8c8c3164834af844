#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace test_support {

// A stdio stream whose bytes the test reads back whole: open_memstream where the C library has
// it, a temporary file that goes when closed on Windows (its stream binary, as the program's
// files are).
class MemoryStream {
 public:
  MemoryStream() {
#ifdef _WIN32
    wchar_t dir[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"mem", 0, name) == 0) {
      throw std::runtime_error("no temporary file for a memory stream");
    }
    // D: deleted when closed.
    stream_ = _wfopen(name, L"w+bD");
#else
    stream_ = open_memstream(&data_, &size_);
#endif
    if (stream_ == nullptr) throw std::runtime_error("cannot open a memory stream");
  }
  ~MemoryStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* stream() const {
    return stream_;
  }

  // Closes the stream; everything written to it.
  std::string Take() {
    std::string text;
#ifdef _WIN32
    std::fflush(stream_);
    std::rewind(stream_);
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream_)) > 0;)
      text.append(chunk, n);
    std::fclose(stream_);
#else
    std::fclose(stream_);
    text.assign(data_, size_);
#endif
    stream_ = nullptr;
    return text;
  }

 private:
  std::FILE* stream_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace test_support
