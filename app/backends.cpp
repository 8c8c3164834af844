#include "app/backends.h"

namespace app {

std::unique_ptr<LiveDisplay> MakeLiveDisplay(const Options&, const platform::TextScreen&,
                                             platform::StopSignal&) {
  return nullptr;
}

}  // namespace app
