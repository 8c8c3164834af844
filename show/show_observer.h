#pragma once

#include <cstdint>

namespace show {

enum class Milestone : uint8_t { SceneEnd, FadeEnd };

// Told when each act's scene and fade end, with the number of random values drawn so far. The
// trace and the statistics listen here; the show never knows who does.
class ShowObserver {
 public:
  virtual ~ShowObserver() = default;
  virtual void OnMilestone(int act, Milestone milestone, uint64_t draws) = 0;
  // Every pump call the scenes make, and every completed scene step, for pacing statistics;
  // most observers ignore them.
  virtual void OnPump() {}
  virtual void OnStep() {}
};

}  // namespace show
