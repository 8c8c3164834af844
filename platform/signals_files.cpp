// The files being written under a temporary name, for every system's signal handling: a slot
// each, taken and given back with atomics, so that a handler can remove them at any moment.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <atomic>

#include "detail/files_being_written.h"
#include "platform/signals.h"

namespace platform {
namespace {

constexpr std::size_t kFileSlots = 8;
std::array<std::atomic<const char*>, kFileSlots> g_files{};
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

void RemoveFilesBeingWritten() {
  for (std::atomic<const char*>& slot : g_files) {
    if (const char* path = slot.exchange(nullptr); path != nullptr) {
#ifdef _WIN32
      DeleteFileA(path);
#else
      unlink(path);
#endif
    }
  }
}

bool SignalHandling::RemoveOnAbruptEnd(const char* path) {
  for (std::atomic<const char*>& slot : g_files) {
    const char* none = nullptr;
    if (slot.compare_exchange_strong(none, path)) return true;
  }
  return false;
}

void SignalHandling::Forget(const char* path) {
  for (std::atomic<const char*>& slot : g_files) {
    const char* expected = path;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

}  // namespace platform
