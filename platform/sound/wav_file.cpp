/*
 * Renders a run's log block by block and writes it as a WAV file. Recording feeds its log to the
 * synthesiser and starts the fade at the run's end. WriteRecordingWav works out the length first,
 * writes the header, then loops over RenderNext and packs the samples into bytes. The file is
 * committed only when every write succeeded; a failed write discards it.
 */
#include "platform/sound/wav_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/output_file.h"

namespace platform::sound {
namespace {

constexpr std::size_t kBlockSamples = 4'800;  // 0.1 s
constexpr int64_t kProgressEverySamples = kSampleRateHz;
constexpr std::size_t kHeaderBytes = 44;

using WavHeader = std::array<unsigned char, kHeaderBytes>;

// Little-endian fields of the header, written in place.
class HeaderWriter {
 public:
  explicit HeaderWriter(WavHeader& header) : header_(header) {}
  HeaderWriter& Tag(std::string_view tag) {
    for (const char c : tag) header_[at_++] = static_cast<unsigned char>(c);
    return *this;
  }
  HeaderWriter& U16(uint32_t value) {
    header_[at_++] = static_cast<unsigned char>(value & 0xFF);
    header_[at_++] = static_cast<unsigned char>((value >> 8) & 0xFF);
    return *this;
  }
  // Low half first: 48,000 is 0x0000BB80 and is stored as 80 BB 00 00.
  HeaderWriter& U32(uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }

 private:
  WavHeader& header_;
  std::size_t at_ = 0;
};

WavHeader MakeWavHeader(uint32_t data_bytes) {
  constexpr uint32_t kChannels = 1;
  constexpr uint32_t kBytesPerSample = 2;
  WavHeader header{};
  // The fields must fill exactly the 44 bytes, since HeaderWriter does not check its position. The
  // RIFF size leaves out the 8 bytes of its own tag and size, so it is 36 + data_bytes.
  HeaderWriter(header)
      .Tag("RIFF")
      .U32(kHeaderBytes - 8 + data_bytes)
      .Tag("WAVE")
      .Tag("fmt ")
      .U32(16)  // size of the format chunk
      .U16(1)   // PCM
      .U16(kChannels)
      .U32(kSampleRateHz)
      .U32(kSampleRateHz * kChannels * kBytesPerSample)
      .U16(kChannels * kBytesPerSample)
      .U16(8 * kBytesPerSample)
      .Tag("data")
      .U32(data_bytes);
  return header;
}

int16_t ToPcm16(float sample) {
  // Clamped so that the cast cannot overflow: 1.0 gives 32767 and -1.0 gives -32767.
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::lrint(scaled));
}

}  // namespace

std::size_t Recording::RenderNext(std::span<float> out) {
  std::size_t done = 0;
  while (done < out.size() && rendered_samples_ < total_samples_) {
    // The run's end starts the fade, so a pass never straddles it.
    const int64_t limit = rendered_samples_ < end_sample_ ? end_sample_ : total_samples_;
    // With end_sample_ at 100 and 4,800 samples asked for, the loop runs twice: 100 samples, then
    // the 240 of the fade, 340 in all.
    if (rendered_samples_ == end_sample_) synth_.FadeOut();
    const auto count = static_cast<std::size_t>(
        std::min<int64_t>(limit - rendered_samples_, static_cast<int64_t>(out.size() - done)));
    // Worked out from the sample count each time rather than added up, so rounding does not build
    // up over a long run.
    const double start_cycles = static_cast<double>(rendered_samples_) *
                                static_cast<double>(machine::kTimerHz) / kSampleRateHz;
    synth_.Render(out.subspan(done, count), source_, start_cycles, kCyclesPerSample);
    rendered_samples_ += static_cast<int64_t>(count);
    done += count;
  }
  return done;
}

Result<> WriteRecordingWav(std::span<const machine::ToneRecord> records, int64_t end_cycles,
                           const std::string& path, const RecordingProgress& progress) {
  Recording recording(records, end_cycles);
  const int64_t data_bytes = recording.total_samples() * 2;
  // The header's sizes are 32-bit, which at 96,000 bytes a second allows about 12.4 hours. Checked
  // before the file is opened.
  if (data_bytes > int64_t{0xFFFFFFFF} - static_cast<int64_t>(kHeaderBytes)) {
    return Error{"cannot write " + path + ": the recording is too long for a WAV file"};
  }

  OutputFile file(path);
  PLATFORM_TRY(file.Open());
  std::FILE* out = file.stream();
  const WavHeader header = MakeWavHeader(static_cast<uint32_t>(data_bytes));
  bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  std::array<float, kBlockSamples> samples{};
  std::array<unsigned char, 2 * kBlockSamples> bytes{};
  int64_t next_progress = kProgressEverySamples;
  while (written && recording.rendered_samples() < recording.total_samples()) {
    const std::size_t count = recording.RenderNext(samples);
    for (std::size_t i = 0; i < count; ++i) {
      // Unsigned, so that the shift gives the plain high byte: -2 is 0xFFFE, stored as FE FF.
      const auto value = static_cast<uint16_t>(ToPcm16(samples[i]));
      bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
    }
    written = std::fwrite(bytes.data(), 1, 2 * count, out) == 2 * count;
    if (progress && (recording.rendered_samples() >= next_progress ||
                     recording.rendered_samples() == recording.total_samples())) {
      progress(recording.rendered_samples(), recording.total_samples());
      next_progress += kProgressEverySamples;
    }
  }
  if (!written) {
    // Read before Discard, whose own calls could change errno.
    const int write_error = errno;
    file.Discard();
    return Error{"cannot write " + path + ": " + std::strerror(write_error)};
  }
  return file.Commit();
}

}  // namespace platform::sound
