// What the output file is on every system: its life, its failures' words and a whole file of
// bytes. Finding the place, creating, syncing, renaming and giving up are the system's
// (output_file.cpp for POSIX, output_file_win.cpp for Windows).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/output_file.h"
#include "platform/signals.h"

namespace platform {

OutputFile::OutputFile(std::string path) : path_(std::move(path)), is_stdout_(path_ == "-") {}

OutputFile::~OutputFile() {
  Discard();
}

Error OutputFile::Failure(int error_number) const {
  const std::string name = is_stdout_ ? std::string("standard output") : path_;
  // A stream's error flag can outlive the errno of the write that set it.
  return Error{"cannot write " + name + ": " +
               std::strerror(error_number != 0 ? error_number : EIO)};
}

Result<> OutputFile::CloseStream() {
  if (stream_ == nullptr) return Failure(EBADF);
  if (is_stdout_) {
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    stream_ = nullptr;
    if (!written) return Failure(errno);
    return {};
  }
  // Data the stream could not write shows as its error flag; the flush finds the rest.
  const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  const int flush_error = errno;
  const bool synced = flushed && (in_place_ || SyncToDisk(stream_));
  const int sync_error = errno;
  const bool closed = std::fclose(stream_) == 0;
  const int close_error = errno;
  stream_ = nullptr;
  if (!flushed || !synced || !closed) {
    Discard();
    return Failure(!flushed ? flush_error : !synced ? sync_error : close_error);
  }
  return {};
}

Result<> WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  OutputFile file(path);
  PLATFORM_TRY(file.Open());
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) {
    const int error_number = errno;
    file.Discard();
    return Error{"cannot write " + path + ": " + std::strerror(error_number)};
  }
  return file.Commit();
}

}  // namespace platform
