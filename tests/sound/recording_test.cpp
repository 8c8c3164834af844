/*
 * Checks that the WAV recording of a whole show holds the tones that were played, at the times
 * they were played. The show runs on a simulated clock while a listener logs its tone records
 * along with the song, slot and tempo of the moment. The log is written to a WAV file, read back
 * as samples and reduced to a list of edges. The timing tests take their expected positions from
 * the records and look for an edge within 2 samples of each. The last two tests use short handmade
 * records to check the closing fade and the error for a bad path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "platform/sound/record_feed.h"
#include "platform/sound/wav_file.h"
#include "show/show.h"
#include "tests/sound/wave_analysis.h"
#include "tests/support/error_of.h"

namespace platform::sound {
namespace {

namespace fs = std::filesystem;
using sound_test::Edge;
using sound_test::EdgeKind;

// The sample a record starting at `cycles` begins in.
int64_t FirstSample(int64_t cycles) {
  // Multiplies before dividing, because dividing first would lose everything below a whole second.
  // For example, 50 ticks of 2,048 cycles are 102,400 cycles, which gives 4,119.4 and is cut to
  // sample 4,119.
  return cycles * 48'000 / 1'193'182;
}

// What the sequencer was doing when each record was queued: which song (counted from 1, a new
// one at the first record after a tempo is set) and which slot of how many.
struct RecordContext {
  int song = 0;
  // Equals slots_in_song, not one less, for records issued in the song's last slot; the song span
  // test relies on this.
  int slot = 0;
  int slots_in_song = 0;
  int tempo = 0;
};

// Passes each call on to the log and adds one context per record, so contexts[i] describes
// records()[i]; the tests index both with the same number. It keeps references only, so the log,
// sequencer and player must outlive it.
class ContextListener : public machine::ToneListener {
 public:
  ContextListener(RecordLog& log, const music::MusicSequencer& music,
                  const machine::TonePlayer& player)
      : log_(log), music_(music), player_(player) {}

  void OnPlay(int64_t now_cycles, std::string_view text) override {
    log_.OnPlay(now_cycles, text);
    // A text starting with 't' only marks that a song is about to begin; the number goes up at the
    // next record. Several such texts in a row therefore count as one new song, and records before
    // the first one would carry song 0.
    if (!text.empty() && text.front() == 't') new_song_ = true;
  }
  void OnRecord(const machine::ToneRecord& record) override {
    log_.OnRecord(record);
    if (new_song_) ++song_;
    new_song_ = false;
    // The sequencer and player are read inside the callback because they move on afterwards; the
    // values could not be recovered from the log later.
    contexts.push_back({.song = song_,
                        .slot = music_.musicPos,
                        .slots_in_song = static_cast<int>(music_.voice1Slices.size()),
                        .tempo = player_.tempo()});
  }

  std::vector<RecordContext> contexts;

 private:
  RecordLog& log_;
  const music::MusicSequencer& music_;
  const machine::TonePlayer& player_;
  bool new_song_ = false;
  int song_ = 0;
};

struct ShowRun {
  RecordLog log;
  std::vector<RecordContext> contexts;
  // Clock reading when the show returned. It sets the length of the recording, which can cut off a
  // note still sounding.
  int64_t end_cycles = 0;
};

// The whole show on the simulated machine, its log kept.
ShowRun RunWholeShow() {
  ShowRun run;
  machine::SimulatedClock clock;
  machine::TonePlayer player(clock);
  machine::TextScreen screen;
  music::MusicSequencer music(player, clock);
  ContextListener listener(run.log, music, player);
  // Must come before RunShow, or the opening records would be missing from both the log and the
  // contexts.
  player.SetListener(&listener);
  show::Show show(screen, music, clock);
  // The whole show plays inside this call; the clock is read only after it, when it stands at the
  // end of the run.
  EXPECT_EQ(show.RunShow(), 0);
  run.contexts = listener.contexts;
  run.end_cycles = clock.NowCycles();
  return run;
}

std::vector<unsigned char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t U32At(const std::vector<unsigned char>& bytes, std::size_t at) {
  // Little-endian, as WAV stores its numbers: bytes 80 BB 00 00 (hex) give 48,000. The top byte is
  // made unsigned before the shift so that a value of 80 hex or more does not land in an int's
  // sign bit. The caller must make sure four bytes exist at this offset.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}
uint16_t U16At(const std::vector<unsigned char>& bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

fs::path FreshDirectory(const std::string& name) {
  // The process id keeps test programs running at the same time out of each other's directory.
  // Anything left under the same name is removed first, since the tests count what the directory
  // holds.
  const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// One recording of the whole show, shared by the checks below.
class ShowRecording : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the show is played and written a single time.
  // The order matters: path() needs dir_, and the progress callback needs progress_ to exist
  // before the write starts.
  static void SetUpTestSuite() {
    run_ = new ShowRun(RunWholeShow());
    dir_ = new fs::path(FreshDirectory("sound-recording-test"));
    progress_ = new std::vector<std::pair<int64_t, int64_t>>();
    const auto error = test_support::ErrorOf(WriteRecordingWav(
        run_->log.records(), run_->end_cycles, path(),
        [](int64_t done, int64_t total) { progress_->emplace_back(done, total); }));
    ASSERT_FALSE(error.has_value()) << *error;
    bytes_ = new std::vector<unsigned char>(ReadBytes(path()));
    wave_ = new std::vector<float>();
    // Samples start after the 44-byte header, two bytes each. The cast to int16_t brings back the
    // sign: C000 hex becomes -16,384, or -0.5 after the division.
    for (std::size_t at = 44; at + 1 < bytes_->size(); at += 2) {
      wave_->push_back(static_cast<int16_t>(U16At(*bytes_, at)) / 32768.0f);
    }
    edges_ = new std::vector<Edge>(sound_test::FindEdges(*wave_, kToneLevel));
  }
  static void TearDownTestSuite() {
    // The files must go before dir_ is deleted, as the path is read from it.
    fs::remove_all(*dir_);
    delete run_;
    delete dir_;
    delete progress_;
    delete bytes_;
    delete wave_;
    delete edges_;
  }
  static std::string path() { return (*dir_ / "show.wav").string(); }

  // The edge of a kind nearest to a sample position.
  static Edge Nearest(EdgeKind kind, double position) {
    // Starting at infinity means that a kind with no edges returns an infinite position, which
    // fails the caller's EXPECT_NEAR. Of two edges equally near, the earlier in the list is kept.
    Edge best{.position = std::numeric_limits<double>::infinity(), .kind = kind};
    for (const Edge& edge : *edges_) {
      if (edge.kind == kind &&
          std::abs(edge.position - position) < std::abs(best.position - position)) {
        best = edge;
      }
    }
    return best;
  }
  static std::span<const machine::ToneRecord> records() { return run_->log.records(); }

  static inline ShowRun* run_ = nullptr;
  static inline fs::path* dir_ = nullptr;
  static inline std::vector<std::pair<int64_t, int64_t>>* progress_ = nullptr;
  static inline std::vector<unsigned char>* bytes_ = nullptr;
  static inline std::vector<float>* wave_ = nullptr;
  static inline std::vector<Edge>* edges_ = nullptr;
};

TEST_F(ShowRecording, IsTheWholeRunAs48KilohertzSixteenBitMono) {
  // The recording runs to the sample in which the show ended, then adds the fade.
  const auto expected_samples = static_cast<uint32_t>(FirstSample(run_->end_cycles) + kFadeSamples);
  ASSERT_EQ(bytes_->size(), 44u + 2u * expected_samples);
  EXPECT_EQ(std::string(bytes_->begin(), bytes_->begin() + 4), "RIFF");
  // The RIFF size leaves out the 8 bytes of the tag and of the size field itself.
  EXPECT_EQ(U32At(*bytes_, 4), bytes_->size() - 8);
  EXPECT_EQ(std::string(bytes_->begin() + 8, bytes_->begin() + 16), "WAVEfmt ");
  EXPECT_EQ(U16At(*bytes_, 20), 1);        // PCM
  EXPECT_EQ(U16At(*bytes_, 22), 1);        // mono
  EXPECT_EQ(U32At(*bytes_, 24), 48'000u);  // samples a second
  EXPECT_EQ(U32At(*bytes_, 28), 96'000u);  // bytes a second
  EXPECT_EQ(U16At(*bytes_, 34), 16);       // bits a sample
  EXPECT_EQ(std::string(bytes_->begin() + 36, bytes_->begin() + 40), "data");
  EXPECT_EQ(U32At(*bytes_, 40), 2u * expected_samples);
  // Only the file itself: its temporary file went with the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir_), fs::directory_iterator()), 1);

  // Progress rises once a second of sound and ends at the total.
  ASSERT_GE(progress_->size(), 50u);
  // Strictly rising, so the closing report may not repeat the one before it.
  for (std::size_t i = 1; i < progress_->size(); ++i) {
    EXPECT_GT((*progress_)[i].first, (*progress_)[i - 1].first);
  }
  EXPECT_EQ(progress_->back().first, expected_samples);
  EXPECT_EQ(progress_->back().second, expected_samples);
}

TEST_F(ShowRecording, SongOneOpensWithItsFirstNotesAtTheirTimes) {
  ASSERT_GE(records().size(), 3u);
  const machine::ToneRecord& high = records()[0];
  const machine::ToneRecord& low = records()[1];
  const machine::ToneRecord& again = records()[2];
  ASSERT_EQ((std::array{high.pitch_hz, high.duration_ticks, low.pitch_hz, low.duration_ticks}),
            (std::array{262, 7, 131, 7}));
  // The notes touch, so no silence separates them and the change of pitch shows only in the
  // spacing of the zero crossings.
  ASSERT_EQ(low.start_cycles, high.end_cycles());
  ASSERT_EQ(again.pitch_hz, 262);

  const Edge onset = edges_->front();
  EXPECT_EQ(onset.kind, EdgeKind::Onset);
  EXPECT_NEAR(onset.position, static_cast<double>(FirstSample(high.start_cycles)), 2.0);

  // Each note's pitch from its own zero crossings, and where the pitch changed from the
  // crossings on either side of the change.
  auto swings_between = [](int64_t from_cycles, int64_t to_cycles) {
    std::vector<Edge> swings;
    for (const Edge& edge :
         sound_test::EdgesBetween(*edges_, static_cast<double>(FirstSample(from_cycles)),
                                  static_cast<double>(FirstSample(to_cycles)))) {
      // Onsets and offsets are left out, as they mark where sound starts or stops and would
      // distort the mean spacing of the swings.
      if (edge.kind == EdgeKind::Rise || edge.kind == EdgeKind::Fall) swings.push_back(edge);
    }
    return swings;
  };
  const auto high_swings = swings_between(high.start_cycles, high.end_cycles());
  const auto low_swings = swings_between(low.start_cycles, low.end_cycles());
  // Seven ticks last about 577 samples. Half a period is about 92 samples at 262 Hz and 183 at 131
  // Hz, so about six swings fit in the high note and three in the low one; the minimums leave room
  // for those lost at the ends.
  ASSERT_GE(high_swings.size(), 4u);
  ASSERT_GE(low_swings.size(), 2u);
  const double high_half = sound_test::MeanSpacing(high_swings);
  const double low_half = sound_test::MeanSpacing(low_swings);
  // Neighbouring swings are half a period apart, hence the 2: a spacing of 91.6 samples gives 262
  // Hz.
  EXPECT_NEAR(48'000 / (2 * high_half), 262.0, 0.5);
  EXPECT_NEAR(48'000 / (2 * low_half), 131.0, 0.5);

  const double high_to_low = sound_test::PitchChangeBetween(
      high_swings.back().position, low_swings.front().position, high_half, low_half);
  EXPECT_NEAR(high_to_low, static_cast<double>(FirstSample(low.start_cycles)), 2.0);
  const auto again_swings = swings_between(again.start_cycles, again.end_cycles());
  ASSERT_GE(again_swings.size(), 2u);
  // The half periods change places here, since the low note now comes first.
  const double low_to_high = sound_test::PitchChangeBetween(
      low_swings.back().position, again_swings.front().position, low_half, high_half);
  EXPECT_NEAR(low_to_high, static_cast<double>(FirstSample(again.start_cycles)), 2.0);
}

TEST_F(ShowRecording, GapAndPauseAtTempo140FallSilentAtTheirTimes) {
  const auto& contexts = run_->contexts;
  // Returns records().size() when nothing matches, which the ASSERT_LT below turns into a failure
  // before it is used as an index.
  auto first_of = [&](machine::RecordKind kind) {
    for (std::size_t i = 0; i < records().size(); ++i) {
      if (contexts[i].tempo == 140 && records()[i].kind == kind) return i;
    }
    return records().size();
  };
  for (const machine::RecordKind kind : {machine::RecordKind::Gap, machine::RecordKind::Pause}) {
    SCOPED_TRACE(kind == machine::RecordKind::Gap ? "gap" : "pause");
    const std::size_t at = first_of(kind);
    ASSERT_LT(at, records().size());
    EXPECT_EQ(records()[at].duration_ticks, kind == machine::RecordKind::Gap ? 1 : 15);
    // The silence it lies in: from the end of the note before to the start of the note after.
    std::size_t first = at;
    while (first > 0 && records()[first - 1].pitch_hz == 0) --first;
    // Neighbouring records of pitch 0 are heard as one silence, so a gap beside a pause has no
    // edge of its own between them. Only the outer ends of the whole stretch can be checked
    // against the wave.
    std::size_t last = at;
    while (last + 1 < records().size() && records()[last + 1].pitch_hz == 0) ++last;
    ASSERT_GT(first, 0u);
    ASSERT_LT(last + 1, records().size());
    // If the next note started later than this, the silence would outlast its records and the
    // onset would not fall at silent_to.
    ASSERT_EQ(records()[last + 1].start_cycles, records()[last].end_cycles());
    const auto silent_from = static_cast<double>(FirstSample(records()[first].start_cycles));
    const auto silent_to = static_cast<double>(FirstSample(records()[last].end_cycles()));
    EXPECT_NEAR(Nearest(EdgeKind::Offset, silent_from).position, silent_from, 2.0);
    EXPECT_NEAR(Nearest(EdgeKind::Onset, silent_to).position, silent_to, 2.0);
    // Nothing sounds in between.
    EXPECT_TRUE(sound_test::EdgesBetween(*edges_, silent_from + 2, silent_to - 2).empty());
  }
}

struct SongSpan {
  int song;
  int64_t ticks;
};

TEST_F(ShowRecording, EachSongSpansItsTicksFromFirstRecordToLastSlot) {
  const auto& contexts = run_->contexts;
  // Ticks are counted in the tone player's units: 6,760 of them at 2,048 cycles are 13,844,480
  // cycles, about 11.6 s.
  for (const SongSpan expected :
       {SongSpan{1, 6'760}, SongSpan{2, 6'760}, SongSpan{3, 4'668}, SongSpan{4, 10'504}}) {
    SCOPED_TRACE("song " + std::to_string(expected.song));
    // The song's first record, and the last of those issued for its last slot, the first time
    // round (the particle scene starts song 4 again).
    std::size_t first = records().size();
    // Here and in the two variables beside it, records().size() stands for not found yet.
    std::size_t last_slot_end = records().size();
    std::size_t last_sound = records().size();
    for (std::size_t i = 0; i < records().size(); ++i) {
      const RecordContext& context = contexts[i];
      if (context.song != expected.song) continue;
      if (first == records().size()) first = i;
      // Moves forward with each record of the last slot, so it ends on the final one, whether that
      // is a note or a silence.
      if (context.slot == context.slots_in_song) {
        last_slot_end = i;
      } else if (last_slot_end != records().size()) {
        // An earlier slot after the last one means the song has started over under the same
        // number; stopping here keeps the values of the first round.
        break;
      }
      if (last_slot_end == records().size() || context.slot == context.slots_in_song) {
        // Kept apart from last_slot_end because a song may end in silent records, and then its
        // sound stops before its span does.
        if (records()[i].pitch_hz > 0) last_sound = i;
      }
    }
    ASSERT_LT(last_slot_end, records().size());
    const int64_t span_cycles =
        records()[last_slot_end].end_cycles() - records()[first].start_cycles;
    // Compared in whole cycles with no tolerance: the records must add up exactly, and only
    // positions in the wave get the 2 samples.
    EXPECT_EQ(span_cycles, expected.ticks * machine::kCyclesPerToneTick);

    // In the recording: the song begins out of silence at its first record, and its sound
    // stops at the end of its last note.
    const auto begins = static_cast<double>(FirstSample(records()[first].start_cycles));
    EXPECT_NEAR(Nearest(EdgeKind::Onset, begins).position, begins, 2.0);
    const auto stops = static_cast<double>(FirstSample(records()[last_sound].end_cycles()));
    EXPECT_NEAR(Nearest(EdgeKind::Offset, stops).position, stops, 2.0);
    const bool back_to_back =
        last_slot_end + 1 < records().size() &&
        records()[last_slot_end + 1].start_cycles == records()[last_slot_end].end_cycles();
    // When the next record is silent or starts later, nothing is heard at the span's end, so there
    // is no edge to look for.
    if (back_to_back && records()[last_slot_end + 1].pitch_hz > 0) {
      // Song 4 starts again at once: the span's end is heard as that onset.
      const auto ends = static_cast<double>(FirstSample(records()[last_slot_end].end_cycles()));
      EXPECT_NEAR(Nearest(EdgeKind::Onset, ends).position, ends, 2.0);
    }
  }
}

// Plays and writes the show a second time, so anything that varies between runs, in the show or in
// the writer, would appear as differing bytes. It adds a file to the shared directory and so has
// to run after the test that expects just one there, as the order of definition provides.
TEST_F(ShowRecording, TwoRunsWriteIdenticalFiles) {
  const ShowRun again = RunWholeShow();
  const std::string second = (*dir_ / "again.wav").string();
  const auto error =
      test_support::ErrorOf(WriteRecordingWav(again.log.records(), again.end_cycles, second));
  ASSERT_FALSE(error.has_value()) << *error;
  EXPECT_TRUE(ReadBytes(second) == *bytes_);
}

TEST(RecordingFile, EndsAtTheRunsEndWithAFadeAndDropsWhatHadNotBegun) {
  // The run ends 50 ticks into a 100-tick note; the next note had been queued but not begun.
  const std::vector<machine::ToneRecord> records = {
      {.start_cycles = 0, .pitch_hz = 262, .duration_ticks = 100},
      {.start_cycles = 100 * 2'048, .pitch_hz = 932, .duration_ticks = 100}};
  const int64_t end_cycles = 50 * 2'048;
  Recording recording(records, end_cycles);
  // Longer than the recording by 100 samples, so that the count returned shows where the recording
  // ends and not where the buffer does.
  std::vector<float> wave(static_cast<std::size_t>(recording.total_samples()) + 100);
  const std::size_t rendered = recording.RenderNext(wave);
  ASSERT_EQ(rendered, static_cast<std::size_t>(FirstSample(end_cycles) + kFadeSamples));
  // Once the end is reached, further calls give 0 samples.
  EXPECT_EQ(recording.RenderNext(wave), 0u);

  const auto end = static_cast<std::size_t>(FirstSample(end_cycles));
  float before = 0.0f;
  // 400 samples span more than two periods of 262 Hz, about 183 samples each, so the window is
  // sure to include the note's full swing.
  for (std::size_t i = end - 400; i < end; ++i) before = std::max(before, std::abs(wave[i]));
  float tail = 0.0f;
  // The last 24 samples are half a millisecond, where the fade must be nearly done; the very last
  // one must be exactly zero.
  for (std::size_t i = rendered - 24; i < rendered; ++i) tail = std::max(tail, std::abs(wave[i]));
  EXPECT_GT(before, 0.25f);
  EXPECT_LT(tail, 0.01f);
  EXPECT_EQ(wave[rendered - 1], 0.0f);
}

TEST(RecordingFile, UnwritablePathIsOneLineAndLeavesNoFile) {
  const fs::path dir = FreshDirectory("sound-recording-errors");
  const std::vector<machine::ToneRecord> records = {
      {.start_cycles = 0, .pitch_hz = 440, .duration_ticks = 10}};
  // Two ways to fail: the parent directory does not exist, and the path is itself a directory.
  for (const fs::path& path : {dir / "missing" / "show.wav", dir}) {
    SCOPED_TRACE(path.string());
    const auto error = test_support::ErrorOf(WriteRecordingWav(records, 40'000, path.string()));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(path.string()), std::string::npos) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // A temporary file left by a failed write would show up here.
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform::sound
