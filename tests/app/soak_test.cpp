// Fifty whole simulated shows in one process write fifty identical traces: nothing carries over
// from one run to the next, and nothing grows.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/simulated_run.h"

namespace {

std::string TraceOfOneShow() {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(app::RunSimulatedTrace(out), 0);
  std::fclose(out);
  std::string trace(data, size);
  std::free(data);
  return trace;
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(Soak, FiftyShowsWriteIdenticalTraces) {
  const std::string first = TraceOfOneShow();
  const long after_one_kib = PeakResidentKiB();
  ASSERT_TRUE(first.ends_with("\nexit\t0\n")) << "the first show did not end normally";
  for (int run = 2; run <= 50; ++run) {
    ASSERT_EQ(TraceOfOneShow(), first) << "run " << run << " differs";
  }
  const long after_fifty_kib = PeakResidentKiB();
  // Reported, not judged here: the closing figures come from this line.
  std::printf("peak resident size: %ld KiB after 1 show, %ld KiB after 50\n", after_one_kib,
              after_fifty_kib);
  RecordProperty("peak_rss_kib_after_1", static_cast<int>(after_one_kib));
  RecordProperty("peak_rss_kib_after_50", static_cast<int>(after_fifty_kib));
}

}  // namespace
