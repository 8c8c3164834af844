#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "machine/tone_player.h"
#include "platform/result.h"
#include "platform/sound/synthesiser.h"

namespace platform::sound {

// The recording of a run: its log rendered at the nominal rate, sample n at n x 1,193,182 /
// 48,000 cycles, so that a record starting at cycle c begins in sample floor(c x 48,000 /
// 1,193,182). It runs to the run's end and then fades out over kFadeSamples, cutting a note
// that still sounds; records that had not begun when the run ended never sound.
class Recording {
 public:
  Recording(std::span<const machine::ToneRecord> records, int64_t end_cycles)
      : source_(records, end_cycles),
        end_sample_(SampleAt(end_cycles)),
        total_samples_(end_sample_ + kFadeSamples) {}

  int64_t total_samples() const { return total_samples_; }
  int64_t rendered_samples() const { return rendered_samples_; }

  // Renders the next samples into `out`; returns how many, fewer than out.size() at the end.
  std::size_t RenderNext(std::span<float> out);

 private:
  LogSource source_;
  Synthesiser synth_;
  int64_t end_sample_ = 0;
  int64_t total_samples_ = 0;
  int64_t rendered_samples_ = 0;
};

// Told how far the file has got, once for every second of sound and once at the end.
using RecordingProgress = std::function<void(int64_t samples_done, int64_t samples_total)>;

// Writes the recording of a run to `path` as a 48 kHz, 16-bit PCM, mono WAV file, whole or not at
// all (platform::OutputFile). The error is one line naming the problem ("cannot write
// out/show.wav: No such file or directory").
[[nodiscard]] Result<> WriteRecordingWav(std::span<const machine::ToneRecord> records,
                                         int64_t end_cycles, const std::string& path,
                                         const RecordingProgress& progress = {});

}  // namespace platform::sound
