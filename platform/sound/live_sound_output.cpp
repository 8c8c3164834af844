#include "platform/sound/live_sound_output.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/quiet_stderr.h"
#include "platform/sound/live_renderer.h"
#include "platform/sound/record_feed.h"

namespace platform::sound {
namespace {

using SteadyTime = std::chrono::steady_clock;

// Where the device thread is: opening the device the first time, past that (playing it or trying
// it again), done with it; or left behind by Stop, after which it adds no note and nothing waits
// for it.
enum class Phase { Opening, Playing, Closed, LeftBehind };

// The fade is in the next buffer the device pulls: give it six buffers' time to be pulled, and
// one more to be played, before the device goes.
constexpr auto kBuffer = std::chrono::microseconds(1'000'000LL * 1'024 / kSampleRateHz);
constexpr int kFadeBuffers = 6;
// A third of a second of buffers.
constexpr uint64_t kSteadyBuffers = 16;

std::string Seconds(SteadyTime::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
  return text;
}

}  // namespace

struct LiveSoundOutput::Shared {
  Shared(const TimelineSource& timeline, std::unique_ptr<AudioDevice> audio_device,
         Retries device_retries)
      : renderer(timeline, feed), device(std::move(audio_device)), retries(device_retries) {}

  RecordFeed feed;
  LiveRenderer renderer;
  std::unique_ptr<AudioDevice> device;
  const Retries retries;
  // Set before the thread starts, read-only after.
  SteadyTime::time_point opened_at{};
  int64_t opened_at_cycles = 0;
  // ALSA's own complaints while the device opens; whichever of Stop and the thread comes first
  // gives standard error back.
  std::optional<QuietStderr> quiet;

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Under the mutex.
  Phase phase = Phase::Opening;
  bool stop_requested = false;
  bool played = false;
  std::vector<std::string> notes;
  // The note about the sound stopping or never starting, while the device is tried again.
  std::optional<std::size_t> stop_note;
  int64_t stopped_at_cycles = 0;
  // ALSA's complaints while the device is opened again mid-show.
  std::optional<QuietStderr> reopen_quiet;
};

LiveSoundOutput::LiveSoundOutput(const TimelineSource& timeline,
                                 std::unique_ptr<AudioDevice> device, Retries retries)
    : timeline_(timeline),
      shared_(std::make_shared<Shared>(timeline, std::move(device), retries)) {}

machine::ToneListener& LiveSoundOutput::listener() {
  return shared_->feed;
}

void LiveSoundOutput::Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding) {
  shared_->feed.Jump(to_cycles, sounding);
}

std::string LiveSoundOutput::ShowTime(int64_t cycles) {
  const int64_t seconds = std::max<int64_t>(0, cycles) / machine::kTimerHz;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

void LiveSoundOutput::Open() {
  if (opened_) return;
  opened_ = true;
  Shared& shared = *shared_;
  shared.opened_at = SteadyTime::now();
  shared.opened_at_cycles = timeline_.TimelineNowCycles();
  shared.quiet.emplace();
  try {
    std::thread(DeviceThread, shared_).detach();
  } catch (const std::system_error& error) {
    shared.quiet->End();
    std::lock_guard lock(shared.mutex);
    shared.notes.push_back(std::string("no sound: cannot start the sound's thread: ") +
                           error.what());
    shared.phase = Phase::Closed;
  }
}

void LiveSoundOutput::DeviceThread(std::shared_ptr<Shared> keep) {
  // The thread's own reference: whatever happens to the output, what the device uses lives as
  // long as the device may use it.
  Shared& shared = *keep;
  const Result<> opened = shared.device->Open(shared.renderer);
  shared.quiet->End();
  const SteadyTime::duration took = SteadyTime::now() - shared.opened_at;

  std::unique_lock lock(shared.mutex);
  const bool left_behind = shared.phase == Phase::LeftBehind;
  if (!opened) {
    if (!left_behind) {
      shared.notes.push_back("no sound: " + opened.error().message);
      shared.phase = Phase::Closed;
    }
    shared.changed.notify_all();
    return;
  }
  // Stop found the thread opening and left it behind (a stop always does).
  if (left_behind) {
    lock.unlock();
    shared.device->Close();
    return;
  }
  shared.phase = Phase::Playing;
  bool open = true;
  if (took > kJoinBound) {
    // Ready too late: the server kept the call that long, and may keep the next as long (frozen
    // at the start, it answered when thawed). Closed unheard and tried again at once: a quick
    // open joins the show where it stands.
    const std::string why = "the sound device took " + Seconds(took) + " to open";
    shared.stop_note = shared.notes.size();
    shared.stopped_at_cycles = shared.opened_at_cycles;
    shared.notes.push_back("no sound: " + why + " (more than 0.5 s)");
    lock.unlock();
    shared.device->Close();
    open = TryAgain(shared, FirstTry::AtOnce, shared.opened_at, why);
  } else {
    shared.played = true;
    lock.unlock();
  }

  while (open) {
    shared.device->Start();
    const WatchEnd end = Watch(shared);
    if (end == WatchEnd::Stopped) {
      const SteadyTime::time_point fade_by = SteadyTime::now() + kFadeBuffers * kBuffer;
      while (!shared.renderer.faded_out() && SteadyTime::now() < fade_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (shared.renderer.faded_out()) std::this_thread::sleep_for(kBuffer);
    }
    shared.device->Close();
    open = end == WatchEnd::Gone && TryAgain(shared, FirstTry::AfterAPeriod, SteadyTime::now(),
                                             "the sound device went away");
  }

  lock.lock();
  if (shared.phase != Phase::LeftBehind) shared.phase = Phase::Closed;
  shared.changed.notify_all();
}

bool LiveSoundOutput::TryAgain(Shared& shared, FirstTry first, SteadyTime::time_point missing_since,
                               const std::string& why) {
  std::unique_lock lock(shared.mutex);
  std::string last_try;
  for (int attempt = 0; attempt < shared.retries.tries; ++attempt) {
    if ((attempt > 0 || first == FirstTry::AfterAPeriod) &&
        shared.changed.wait_for(lock, shared.retries.period,
                                [&] { return shared.stop_requested; })) {
      return false;
    }
    if (shared.stop_requested) return false;
    shared.reopen_quiet.emplace();
    lock.unlock();
    const SteadyTime::time_point try_at = SteadyTime::now();
    const Result<> opened = shared.device->Open(shared.renderer);
    const SteadyTime::duration took = SteadyTime::now() - try_at;
    lock.lock();
    shared.reopen_quiet.reset();
    if (!opened) {
      last_try = ": " + opened.error().message;
      continue;
    }
    if (shared.stop_requested || shared.phase == Phase::LeftBehind || took > kJoinBound) {
      lock.unlock();
      shared.device->Close();
      lock.lock();
      if (shared.stop_requested || shared.phase == Phase::LeftBehind) return false;
      last_try = " took " + Seconds(took);
      continue;
    }
    // Started again, the renderer finds itself far off the timeline and jumps onto it where it
    // stands.
    shared.played = true;
    if (shared.stop_note) {
      shared.notes[*shared.stop_note] = "sound missing from " + ShowTime(shared.stopped_at_cycles) +
                                        " for " + Seconds(SteadyTime::now() - missing_since) +
                                        ": " + why;
      shared.stop_note.reset();
    }
    return true;
  }
  if (shared.stop_note && shared.phase != Phase::LeftBehind && shared.retries.tries > 0) {
    shared.notes[*shared.stop_note] +=
        "; tried again " + std::to_string(shared.retries.tries) + " times, the last" + last_try;
    shared.stop_note.reset();
  }
  return false;
}

LiveSoundOutput::WatchEnd LiveSoundOutput::Watch(Shared& shared) {
  LiveStats stats = shared.renderer.stats();
  uint64_t buffers_seen = stats.buffers_rendered;
  const uint64_t buffers_at_start = buffers_seen;
  uint64_t frames_seen = stats.frames_rendered;
  const uint64_t frames_at_start = frames_seen;
  const SteadyTime::time_point started_at = SteadyTime::now();
  SteadyTime::time_point progress_at = started_at;
  SteadyTime::time_point woke_at = progress_at;
  bool stalled = false;
  int64_t stalled_at_cycles = 0;
  SteadyTime::time_point stalled_since{};

  std::unique_lock lock(shared.mutex);
  while (!shared.stop_requested) {
    shared.changed.wait_for(lock, kWatchPeriod, [&] { return shared.stop_requested; });
    if (shared.stop_requested) break;
    lock.unlock();
    const bool alive = shared.device->Alive();
    stats = shared.renderer.stats();
    const SteadyTime::time_point now = SteadyTime::now();
    lock.lock();

    // Sound taken beyond the time played, overall and since the last look.
    const auto played_for = [](uint64_t frames) {
      return std::chrono::duration_cast<SteadyTime::duration>(
          std::chrono::duration<double>(static_cast<double>(frames) / kSampleRateHz));
    };
    const SteadyTime::duration ahead =
        played_for(stats.frames_rendered - frames_at_start) - (now - started_at);
    const SteadyTime::duration lately = played_for(stats.frames_rendered - frames_seen);
    if (ahead > kTooFarAhead && lately > kTooFastRatio * (now - woke_at)) {
      if (shared.stop_note) {
        shared.notes[*shared.stop_note] = "sound stopped at " + ShowTime(shared.stopped_at_cycles) +
                                          ": the sound device came back too fast to play";
        shared.stop_note.reset();
      } else {
        char why[96];
        std::snprintf(
            why, sizeof why, "%.0f s of sound in %.2f s",
            std::chrono::duration<double>(played_for(stats.frames_rendered - frames_at_start))
                .count(),
            std::chrono::duration<double>(now - started_at).count());
        shared.notes.push_back(std::string("no sound: the device took ") + why +
                               " (a null device?)");
      }
      return WatchEnd::TooFast;
    }
    frames_seen = stats.frames_rendered;

    // A watcher that slept far past its period was held itself (Ctrl-Z stops every thread, a
    // starved machine): the device had no fair chance to pull meanwhile.
    if (now - woke_at > 4 * kWatchPeriod) progress_at = now;
    woke_at = now;
    if (stats.buffers_rendered != buffers_seen) {
      buffers_seen = stats.buffers_rendered;
      progress_at = now;
      if (stalled) {
        stalled = false;
        shared.notes[*shared.stop_note] = "sound stopped at " + ShowTime(stalled_at_cycles) +
                                          " for " + Seconds(now - stalled_since) +
                                          ": the sound device took no sound";
      }
    }
    if (shared.stop_note) continue;
    // A stall counts once the device pulls steadily: a server may take a while to get going
    // (PulseAudio's null sink takes the first buffer, then nothing for up to 2 s, the timer it
    // sleeps on), which the silence at the start hides.
    // The same for a device opened again.
    if (buffers_seen - buffers_at_start < kSteadyBuffers) progress_at = now;
    if (!alive) {
      shared.stop_note = shared.notes.size();
      shared.stopped_at_cycles = stats.last_buffer_cycles;
      shared.notes.push_back("sound stopped at " + ShowTime(stats.last_buffer_cycles) +
                             ": the sound device or its server went away");
      return WatchEnd::Gone;
    }
    if (now - progress_at >= kStallBound) {
      shared.stop_note = shared.notes.size();
      stalled = true;
      stalled_at_cycles = stats.last_buffer_cycles;
      stalled_since = progress_at;
      shared.notes.push_back("sound stopped at " + ShowTime(stalled_at_cycles) +
                             ": the sound device took no more sound");
    }
  }
  return WatchEnd::Stopped;
}

void LiveSoundOutput::Stop() {
  if (!opened_ || stopped_) return;
  stopped_ = true;
  Shared& shared = *shared_;
  shared.renderer.RequestStop();
  {
    std::unique_lock lock(shared.mutex);
    shared.stop_requested = true;
    shared.changed.notify_all();
    if (shared.phase == Phase::Opening) {
      // It never started, so there is nothing to fade; the thread closes what it opens, later.
      if (SteadyTime::now() - shared.opened_at >= kJoinBound) {
        shared.notes.push_back("no sound: the sound device did not answer within 0.5 s");
      }
      shared.phase = Phase::LeftBehind;
    } else if (!shared.changed.wait_for(lock, kCloseBound,
                                        [&] { return shared.phase == Phase::Closed; })) {
      shared.phase = Phase::LeftBehind;
    }
  }
  shared.renderer.Detach();
  shared.quiet->End();
  std::lock_guard lock(shared.mutex);
  if (shared.reopen_quiet) shared.reopen_quiet->End();
}

std::vector<std::string> LiveSoundOutput::Notes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->notes;
}

SoundStats LiveSoundOutput::stats() const {
  const LiveStats live = shared_->renderer.stats();
  std::lock_guard lock(shared_->mutex);
  return {.played = shared_->played,
          .buffers = live.buffers_rendered,
          .underruns = live.underruns,
          .resyncs = live.resyncs,
          .largest_error_ms = static_cast<double>(live.largest_error_cycles) * 1'000.0 /
                              static_cast<double>(machine::kTimerHz),
          .rate_correction_ppm = live.rate_correction_ppm,
          .dropped_records = shared_->feed.dropped()};
}

}  // namespace platform::sound
