#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/tone_player.h"
#include "platform/sound/audio_device.h"
#include "platform/sound_output.h"
#include "platform/timeline_source.h"

namespace platform::sound {

// The live sound, with the device on a thread of its own so that a slow, frozen or dying sound
// server never holds the show. That thread opens the device (the show is already running), starts
// it if it was ready within kJoinBound, watches it while the show runs and closes it at the end.
// A device that went away, or was ready only after kJoinBound, is closed and opened again, every
// kReopenPeriod at most kReopenTries times, and joins the timeline where it stands once it opens
// within kJoinBound; one that takes sound far faster than real time (ALSA's null device) is
// closed for good, the show playing on silently.
// The program waits for it only in Stop, and only for kCloseBound; past that the thread is left
// behind, with the device, the renderer and the ring it uses (shared between the two), and the
// renderer detached from the timeline, which the program is about to destroy.
class LiveSoundOutput final : public SoundOutput {
 public:
  // A device that takes longer to open is closed unheard and tried again: a server that kept
  // it that long may keep the next call as long.
  static constexpr std::chrono::milliseconds kJoinBound{500};
  // How long Stop waits for the fade to be played and the device to close.
  static constexpr std::chrono::milliseconds kCloseBound{200};
  // A device that pulls nothing for this long has stopped.
  static constexpr std::chrono::milliseconds kStallBound{500};
  static constexpr std::chrono::milliseconds kWatchPeriod{50};
  static constexpr std::chrono::milliseconds kReopenPeriod{1'000};
  static constexpr int kReopenTries = 30;
  // A device that has taken this much more sound than the time it has been playing, and in the
  // last look more than kTooFastRatio times the time between looks, plays nothing at all. A deep
  // buffer filled at the start is under a second; ALSA's null device takes sound 50,000 times
  // faster than real time.
  static constexpr std::chrono::milliseconds kTooFarAhead{2'000};
  static constexpr int kTooFastRatio = 10;

  // How a device is tried again; shorter in tests.
  struct Retries {
    std::chrono::milliseconds period{};
    int tries = 0;
  };

  LiveSoundOutput(const TimelineSource& timeline, std::unique_ptr<AudioDevice> device)
      : LiveSoundOutput(timeline, std::move(device), Retries{kReopenPeriod, kReopenTries}) {}
  LiveSoundOutput(const TimelineSource& timeline, std::unique_ptr<AudioDevice> device,
                  Retries retries);
  ~LiveSoundOutput() override { Stop(); }
  LiveSoundOutput(const LiveSoundOutput&) = delete;
  LiveSoundOutput& operator=(const LiveSoundOutput&) = delete;

  void Open() override;
  machine::ToneListener& listener() override;
  void Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding) override;
  void Stop() override;
  std::vector<std::string> Notes() const override;
  SoundStats stats() const override;

  // "1:05" for a timeline time 65 s into the show.
  static std::string ShowTime(int64_t cycles);

 private:
  using SteadyTime = std::chrono::steady_clock;
  struct Shared;
  enum class WatchEnd { Stopped, Gone, TooFast };
  enum class FirstTry { AtOnce, AfterAPeriod };
  static void DeviceThread(std::shared_ptr<Shared> keep);
  static WatchEnd Watch(Shared& shared);
  // With the device closed and the note about it at shared.stop_note: true once it is open again
  // within kJoinBound, the note then saying the sound was missing since `missing_since`, `why`.
  static bool TryAgain(Shared& shared, FirstTry first, SteadyTime::time_point missing_since,
                       const std::string& why);

  const TimelineSource& timeline_;
  std::shared_ptr<Shared> shared_;
  bool opened_ = false;
  bool stopped_ = false;
};

}  // namespace platform::sound
