// Fifty whole simulated shows in one process write fifty identical traces and leave the
// process no bigger: nothing carries over from one run to the next, and nothing grows.
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/simulated_run.h"
#include "tests/support/sha256.h"

namespace {

// A trace as the test keeps it: its digest, its length and its last bytes, taken as the show
// writes it. The test itself then holds the same few bytes whatever the number of runs.
struct TraceDigest {
  test_support::Sha256 sha256;
  uint64_t bytes = 0;
  std::string tail;
};

TraceDigest DigestOfOneShow() {
  TraceDigest digest;
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    auto& d = *static_cast<TraceDigest*>(cookie);
    const std::string_view bytes(data, size);
    d.sha256.Update(bytes);
    d.bytes += size;
    d.tail += bytes.substr(bytes.size() - std::min<std::size_t>(size, 16));
    if (d.tail.size() > 16) d.tail.erase(0, d.tail.size() - 16);
    return static_cast<ssize_t>(size);
  };
  std::FILE* out = fopencookie(&digest, "w", io);
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return digest;
  EXPECT_EQ(app::RunSimulatedTrace(out), 0);
  std::fclose(out);
  return digest;
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Resident now, from the kernel's count of pages.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size_pages = 0;
  long resident_pages = 0;
  statm >> size_pages >> resident_pages;
  return resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Soak, FiftyShowsWriteIdenticalTracesInMemoryThatStaysFlat) {
  const TraceDigest first = DigestOfOneShow();
  ASSERT_EQ(first.tail.substr(first.tail.size() - 8), "\nexit\t0\n")
      << "the first show did not end normally";
  ASSERT_GT(first.bytes, 800'000u);
  const std::string first_sha256 = first.sha256.HexDigest();

  // The first runs settle the allocator and the standard library's own buffers; from the fifth
  // on, a run that kept anything would show.
  long peak_after_5_kib = 0;
  long resident_after_5_kib = 0;
  for (int run = 2; run <= 50; ++run) {
    const TraceDigest again = DigestOfOneShow();
    ASSERT_EQ(again.bytes, first.bytes) << "run " << run << " differs";
    ASSERT_EQ(again.sha256.HexDigest(), first_sha256) << "run " << run << " differs";
    if (run == 5) {
      peak_after_5_kib = PeakResidentKiB();
      resident_after_5_kib = ResidentKiB();
    }
  }
  const long peak_after_50_kib = PeakResidentKiB();
  const long resident_after_50_kib = ResidentKiB();
  std::printf("peak resident: %ld KiB after 5 shows, %ld KiB after 50; resident now: %ld, %ld\n",
              peak_after_5_kib, peak_after_50_kib, resident_after_5_kib, resident_after_50_kib);
  RecordProperty("peak_rss_kib_after_5", static_cast<int>(peak_after_5_kib));
  RecordProperty("peak_rss_kib_after_50", static_cast<int>(peak_after_50_kib));
  // The kernel counts resident pages in batches, so two readings of the same memory can differ
  // by a few hundred KiB (up to 132 KiB seen here). One trace is 0.8 MB: keeping even 3% of one
  // a run would add more than the margin over the 45 runs.
  constexpr long kMarginKiB = 1'024;
  EXPECT_LE(peak_after_50_kib, peak_after_5_kib + kMarginKiB);
  EXPECT_LE(resident_after_50_kib, resident_after_5_kib + kMarginKiB);
}

}  // namespace
