#include "app/act_starts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace app {
namespace {

constexpr std::array<uint8_t, 4> kTag = {'t', 's', 'a', 's'};
// Raised whenever the layout below changes.
constexpr uint32_t kFormatVersion = 2;
constexpr std::size_t kHeaderBytes = kTag.size() + 4 + 4 + 8;
// A sequencer's voice: its song's slices and source, a few kB each in the show's songs.
constexpr uint32_t kMaxTextBytes = 1u << 20;

// FNV-1a, 64 bits: enough to tell one build's act starts from another's and from damage.
uint64_t Fnv1a(std::span<const uint8_t> bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const uint8_t byte : bytes) {
    hash = (hash ^ byte) * 0x100000001b3ull;
  }
  return hash;
}

// Little-endian whatever the host.
class Writer {
 public:
  void Unsigned(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void Signed(int64_t value, int bytes) { Unsigned(static_cast<uint64_t>(value), bytes); }
  void Bytes(std::span<const uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void Text(const std::string& text) {
    Unsigned(text.size(), 4);
    out_.insert(out_.end(), text.begin(), text.end());
  }
  void Record(const machine::ToneRecord& record) {
    Signed(record.start_cycles, 8);
    Signed(record.pitch_hz, 4);
    Signed(record.duration_ticks, 4);
    Unsigned(static_cast<uint8_t>(record.kind), 1);
  }
  std::vector<uint8_t>& out() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// Reads what Writer wrote; once anything runs short or out of range, `ok` is false for good
// and every read gives 0.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}

  uint64_t Unsigned(int bytes) {
    if (!Take(static_cast<std::size_t>(bytes))) return 0;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in_[at_ - bytes + i]) << (8 * i);
    return value;
  }
  // A signed field of `bytes` bytes, held to [low, high].
  int64_t Signed(int bytes, int64_t low, int64_t high) {
    uint64_t raw = Unsigned(bytes);
    if (bytes < 8 && (raw >> (8 * bytes - 1)) != 0) raw |= ~uint64_t{0} << (8 * bytes);
    const auto value = static_cast<int64_t>(raw);
    if (value < low || value > high) ok = false;
    return ok ? value : 0;
  }
  void Bytes(std::span<uint8_t> out) {
    if (!Take(out.size())) return;
    std::memcpy(out.data(), in_.data() + at_ - out.size(), out.size());
  }
  std::string Text() {
    const auto size = static_cast<std::size_t>(Unsigned(4));
    if (size > kMaxTextBytes || !Take(size)) {
      ok = false;
      return {};
    }
    return {reinterpret_cast<const char*>(in_.data() + at_ - size), size};
  }
  machine::ToneRecord Record() {
    machine::ToneRecord record;
    record.start_cycles = Signed(8, 0, std::numeric_limits<int64_t>::max() / 2);
    record.pitch_hz = static_cast<int32_t>(Signed(4, 0, 1'000'000));
    record.duration_ticks = static_cast<int32_t>(Signed(4, 0, 1'000'000));
    record.kind = static_cast<machine::RecordKind>(Signed(1, 0, 2));
    return record;
  }
  bool at_end() const { return at_ == in_.size(); }

  bool ok = true;

 private:
  bool Take(std::size_t bytes) {
    if (!ok || in_.size() - at_ < bytes) {
      ok = false;
      return false;
    }
    at_ += bytes;
    return true;
  }

  std::span<const uint8_t> in_;
  std::size_t at_ = 0;
};

// The cells an entry carries: all of them at an act's start; at a step only those of the last
// row, below the text area, since the step taken up from there draws every cell of the text area
// (Show::ColourBandSteps) before the show's next clock call, where a jump's target is reached:
// no one sees the cells it starts with. Carried, those 3,920 random colours a step state made
// 22 kB of act-starts.bin's 27 gzipped, and Lighthouse's phone run scored the page's
// performance 99 in 3 of 9 runs, against 100 in 9 of 9 before the step states came.
std::span<const uint8_t> CellsCarried(const ActStart& start) {
  const std::span<const uint8_t> cells = start.screen.cells;
  return start.entry == show::ActEntry::AtStart
             ? cells
             : cells.subspan(
                   static_cast<std::size_t>(machine::CellOffset(machine::kTextAreaRows + 1, 1)));
}

void Write(Writer& out, const ActStart& start) {
  out.Unsigned(static_cast<uint8_t>(start.entry), 1);
  out.Signed(start.act, 1);
  out.Signed(start.cycles, 8);
  out.Bytes(CellsCarried(start));
  const machine::TextScreen::Settings& settings = start.screen.settings;
  out.Unsigned(settings.in_text_mode ? 1 : 0, 1);
  out.Signed(settings.cursor_row, 1);
  out.Signed(settings.cursor_column, 1);
  out.Signed(settings.foreground, 1);
  out.Signed(settings.background, 1);
  out.Unsigned(settings.attribute, 1);
  out.Unsigned(start.random.randomSeed, 4);
  out.Unsigned(start.random.draws(), 8);
  out.Signed(start.music.musicDone, 2);
  out.Signed(start.music.musicPos, 2);
  out.Signed(start.music.voice1Octave, 2);
  out.Signed(start.music.voice2Octave, 2);
  for (const std::string* text : {&start.music.voice1Slices, &start.music.voice2Slices,
                                  &start.music.voice1Source, &start.music.voice2Source}) {
    out.Text(*text);
  }
  const machine::TonePlayer::State& tones = start.tones;
  out.Unsigned(static_cast<uint8_t>(tones.mode), 1);
  out.Signed(tones.tempo, 4);
  out.Signed(tones.octave, 4);
  for (const machine::ToneRecord& record : tones.queue) out.Record(record);
  out.Signed(tones.queue_head, 1);
  out.Signed(tones.queue_size, 1);
  out.Signed(tones.waiting_notes, 2);
  out.Signed(tones.last_end_cycles, 8);
  for (const machine::ToneRecord& record : start.recent) out.Record(record);
  out.Unsigned(start.received, 8);
  out.Signed(start.band.bandWidth, 1);
  out.Signed(start.band.bandStart, 1);
}

// Read after `previous` (null for the first): an act's start comes after the previous act's
// entries, a step state of act 2 after its start or another step state, each later than the
// one before.
ActStart Read(Reader& in, const ActStart* previous) {
  constexpr int64_t kMaxCycles = std::numeric_limits<int64_t>::max() / 2;
  const int previous_act = previous != nullptr ? previous->act : 1;
  ActStart start;
  start.entry = static_cast<show::ActEntry>(in.Signed(1, 0, 1));
  start.act = static_cast<int>(in.Signed(1, previous_act, show::kActCount));
  start.cycles = in.Signed(8, previous != nullptr ? previous->cycles + 1 : 1, kMaxCycles);
  // At a step the text area stays blank (CellsCarried).
  const std::size_t skipped = start.screen.cells.size() - CellsCarried(start).size();
  in.Bytes(std::span(start.screen.cells).subspan(skipped));
  machine::TextScreen::Settings& settings = start.screen.settings;
  settings.in_text_mode = in.Signed(1, 0, 1) == 1;
  settings.cursor_row = static_cast<int>(in.Signed(1, 1, machine::kScreenRows));
  settings.cursor_column = static_cast<int>(in.Signed(1, 1, machine::kScreenColumns + 1));
  settings.foreground = static_cast<int>(in.Signed(1, 0, 31));
  settings.background = static_cast<int>(in.Signed(1, 0, 15));
  settings.attribute = static_cast<uint8_t>(in.Unsigned(1));
  const auto seed = static_cast<uint32_t>(in.Unsigned(4));
  start.random = show::RandomSource::Resumed(seed, in.Unsigned(8));
  start.music.musicDone = static_cast<int16_t>(in.Signed(2, -1, 0));
  start.music.musicPos = static_cast<int16_t>(in.Signed(2, 0, INT16_MAX));
  start.music.voice1Octave = static_cast<int16_t>(in.Signed(2, INT16_MIN, INT16_MAX));
  start.music.voice2Octave = static_cast<int16_t>(in.Signed(2, INT16_MIN, INT16_MAX));
  for (std::string* text : {&start.music.voice1Slices, &start.music.voice2Slices,
                            &start.music.voice1Source, &start.music.voice2Source}) {
    *text = in.Text();
  }
  machine::TonePlayer::State& tones = start.tones;
  tones.mode = static_cast<machine::PlayMode>(in.Signed(1, 0, 1));
  tones.tempo = static_cast<int>(in.Signed(4, 32, 255));
  tones.octave = static_cast<int>(in.Signed(4, 0, 6));
  for (machine::ToneRecord& record : tones.queue) record = in.Record();
  tones.queue_head = static_cast<int>(in.Signed(1, 0, machine::TonePlayer::kQueueCapacity - 1));
  tones.queue_size = static_cast<int>(in.Signed(1, 0, machine::TonePlayer::kQueueCapacity));
  tones.waiting_notes = static_cast<int16_t>(in.Signed(2, 0, machine::TonePlayer::kQueueCapacity));
  tones.last_end_cycles = in.Signed(8, 0, kMaxCycles);
  for (machine::ToneRecord& record : start.recent) record = in.Record();
  start.received = static_cast<std::size_t>(in.Unsigned(8));
  start.band.bandWidth = static_cast<int>(in.Signed(1, 1, 16));
  // The band fits the screen's 16 colours, but a full one starts at 1 (Show::StepBand).
  start.band.bandStart = static_cast<int>(in.Signed(1, 1, std::max(1, 16 - start.band.bandWidth)));
  const bool fits = start.entry == show::ActEntry::AtStart
                        ? start.act > previous_act
                        : start.act == 2 && previous_act == 2 && start.music.musicDone == 0;
  if (!fits) in.ok = false;
  return start;
}

}  // namespace

std::vector<uint8_t> EncodeActStarts(std::span<const ActStart> starts) {
  Writer body;
  body.Unsigned(starts.size(), 1);
  for (const ActStart& start : starts) Write(body, start);
  Writer out;
  out.Bytes(kTag);
  out.Unsigned(kFormatVersion, 4);
  out.Unsigned(body.out().size(), 4);
  out.Unsigned(Fnv1a(body.out()), 8);
  out.Bytes(body.out());
  return std::move(out.out());
}

uint64_t ActStartsDigest(std::span<const uint8_t> encoded) {
  return encoded.size() < kHeaderBytes ? 0 : Fnv1a(encoded.subspan(kHeaderBytes));
}

platform::Result<std::vector<ActStart>> DecodeActStarts(std::span<const uint8_t> encoded,
                                                        uint64_t expected_digest) {
  auto refused = [](const char* why) {
    return platform::Error{std::string("the act starts are refused: ") + why};
  };
  Reader header(encoded);
  std::array<uint8_t, kTag.size()> tag{};
  header.Bytes(tag);
  if (!header.ok || tag != kTag) return refused("they are not act starts");
  if (header.Unsigned(4) != kFormatVersion) return refused("another version of their format");
  const uint64_t size = header.Unsigned(4);
  const uint64_t digest = header.Unsigned(8);
  if (!header.ok || encoded.size() - kHeaderBytes != size) return refused("cut short or too long");
  if (digest != expected_digest || ActStartsDigest(encoded) != expected_digest) {
    return refused("made by another build of the show, or damaged");
  }
  Reader in(encoded.subspan(kHeaderBytes));
  const auto count = static_cast<std::size_t>(
      in.Signed(1, 0, static_cast<int64_t>(show::kActCount - 1 + kStepStates)));
  std::vector<ActStart> starts;
  std::size_t steps = 0;
  for (std::size_t i = 0; i < count && in.ok; ++i) {
    starts.push_back(Read(in, starts.empty() ? nullptr : &starts.back()));
    if (starts.back().entry == show::ActEntry::AtStep) ++steps;
  }
  if (!in.ok || !in.at_end() || steps > kStepStates) return refused("a field out of its range");
  return starts;
}

}  // namespace app
