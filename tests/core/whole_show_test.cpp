/*
 * Runs the simulated show once, captures its tab-separated trace in memory, and checks it from
 * several sides. The suite set-up splits the text into lines and parses them into plays with their
 * tones and into labelled screens; the tests read that shared static data and leave it unchanged.
 * One test compares digests of the growing trace with stored checkpoints, while others check the
 * line format, the songs, the draw counts, the scenes and the fades without relying on exact
 * digests. A last test repeats the run to show that the trace is reproducible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/simulated_run.h"
#include "machine/text_screen.h"
#include "tests/core/reference_models.h"
#include "tests/core/reference_trace.h"
#include "tests/support/memory_stream.h"
#include "tests/support/sha256.h"

namespace {

using core_test::Attributes;
using machine::CellBytes;
using machine::CellOffset;

constexpr int kBlock = 219;

// The exit code starts at -1 so that an unfilled result cannot pass for the expected 0.
struct TraceRun {
  int exit_code = -1;
  std::string text;
};

TraceRun RunTrace() {
  test_support::MemoryStream out;
  TraceRun run;
  run.exit_code = app::RunSimulatedTrace(out.stream());
  run.text = out.Take();
  return run;
}

// The parts are views into `text`, so the caller must keep that text alive and unchanged. N
// separators give N + 1 parts, empty ones included: "a\t\tb" gives "a", "" and "b". Empty text
// gives one empty part, which is why callers may read element 0 without a check.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos;
       start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A decimal integer with no sign and no padding, or -1.
int64_t Number(std::string_view field) {
  // "0" passes, but "07" is refused as padded.
  if (field.empty() || (field.size() > 1 && field[0] == '0')) return -1;
  int64_t value = 0;
  const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops quietly at the first character it cannot use, so the end pointer must be
  // compared too: "12x" parses as 12 but leaves the "x" unread. A value too large for int64_t
  // shows up in `ec`.
  if (result.ec != std::errc() || result.ptr != field.data() + field.size() || value < 0) return -1;
  return value;
}

struct Tone {
  int64_t start_cycles = 0;
  int64_t pitch_hz = 0;
  int64_t ticks = 0;
};
// One music string handed to the player, with the tone lines that follow it in the trace up to the
// next play. `tones` stays empty for strings that sound nothing, such as "mb".
struct Play {
  int64_t now_cycles = 0;
  std::string music;
  std::vector<Tone> tones;
};
// A snapshot of the text screen. A cell takes two bytes, the character first and its attribute
// right after it, and rows and columns count from 1. `draws` is a running total for the whole
// show, not for one act.
struct Screen {
  std::string label;
  uint64_t draws = 0;
  CellBytes cells{};
  int Char(int row, int column) const {
    return cells[static_cast<std::size_t>(CellOffset(row, column))];
  }
  int Attr(int row, int column) const {
    return cells[static_cast<std::size_t>(CellOffset(row, column) + 1)];
  }
  Attributes attributes() const { return core_test::AttributesOf(cells); }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not the format
}

// One run of the simulated show, shared by every test here; each reads it, none changes it.
class WholeShow : public ::testing::Test {
 protected:
  // The order matters: `lines_` holds views into the text owned by `run_`, so the run is stored
  // before it is split. Lines of an unexpected shape are passed over here without an error;
  // FollowsTheTraceFormat is the test that reports them.
  static void SetUpTestSuite() {
    run_ = std::make_unique<TraceRun>(RunTrace());
    lines_ = Split(run_->text, '\n');
    // The text ends in a newline, so Split leaves an empty last part. Dropping it makes
    // `lines_.size()` the true number of lines.
    if (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
    for (const std::string_view line : lines_) {
      const std::vector<std::string_view> fields = Split(line, '\t');
      if (fields[0] == "play" && fields.size() == 3) {
        plays_.push_back({Number(fields[1]), std::string(fields[2]), {}});
      } else if (fields[0] == "tone" && fields.size() == 4 && !plays_.empty()) {
        plays_.back().tones.push_back({Number(fields[1]), Number(fields[2]), Number(fields[3])});
      } else if (fields[0] == "screen" && fields.size() == 4 && fields[3].size() == 16'000) {
        Screen screen{std::string(fields[1]), static_cast<uint64_t>(Number(fields[2])), {}};
        for (std::size_t i = 0; i < screen.cells.size(); ++i) {
          const int high = HexDigit(fields[3][2 * i]);
          const int low = HexDigit(fields[3][2 * i + 1]);
          // "7f" becomes 7 * 16 + 15 = 127. A pair with a bad digit is stored as 0 and left for
          // the format test to report.
          screen.cells[i] = static_cast<uint8_t>((high < 0 || low < 0) ? 0 : high * 16 + low);
        }
        screens_[screen.label] = screen;
      }
    }
  }
  // Resetting the run frees the text that `lines_` points into, so the views are cleared with it
  // and not read in between.
  static void TearDownTestSuite() {
    run_.reset();
    lines_.clear();
    plays_.clear();
    screens_.clear();
  }

  // Throws for an unknown label, where the map's operator[] would quietly add a blank screen for
  // the test to examine. The reference stays good until the suite is torn down.
  static const Screen& ScreenOf(const std::string& label) {
    const auto found = screens_.find(label);
    if (found == screens_.end()) throw std::runtime_error("no screen " + label);
    return found->second;
  }
  // The plays of act n: from its song's set-up to the next act's.
  static std::vector<Play> PlaysOfAct(int n) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < plays_.size(); ++i) {
      // The tempo string "t 220" marks where an act begins.
      if (plays_[i].music == "t 220") starts.push_back(i);
    }
    if (starts.size() != 4) throw std::runtime_error("not four song set-ups");
    const std::size_t first = starts[static_cast<std::size_t>(n - 1)];
    // Act 2 runs from starts[1] up to, but not including, starts[2]; act 4 has no successor and
    // runs to the last play. `n` must be 1 to 4.
    const std::size_t last = n < 4 ? starts[static_cast<std::size_t>(n)] : plays_.size();
    return {plays_.begin() + static_cast<std::ptrdiff_t>(first),
            plays_.begin() + static_cast<std::ptrdiff_t>(last)};
  }

  // Static because googletest builds a new fixture object for each test, while the suite set-up
  // runs once and has no object to store into.
  static std::unique_ptr<TraceRun> run_;
  static std::vector<std::string_view> lines_;
  static std::vector<Play> plays_;
  static std::map<std::string, Screen> screens_;
};

std::unique_ptr<TraceRun> WholeShow::run_;
std::vector<std::string_view> WholeShow::lines_;
std::vector<Play> WholeShow::plays_;
std::map<std::string, Screen> WholeShow::screens_;

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(test_support::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(test_support::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(test_support::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  test_support::Sha256 pieces;  // a million "a", fed unevenly, with digests taken on the way
  for (int i = 0; i < 1'000; ++i) {
    // 500 pieces of 999 and 500 of 1,001 make exactly 1,000,000 letters, and neither size is a
    // multiple of the hash's 64-byte block.
    pieces.Update(std::string(static_cast<std::size_t>(i % 2 == 0 ? 999 : 1'001), 'a'));
    if (i == 500) {
      // Taking a digest midway must leave the running state alone, or the final digest below would
      // come out different.
      EXPECT_EQ(pieces.HexDigest().size(), 64u);
    }
  }
  EXPECT_EQ(pieces.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_F(WholeShow, MatchesTheReferenceCheckpoints) {
  EXPECT_EQ(run_->exit_code, 0);
  // The digest grows over the trace from its first line, so the first checkpoint that fails places
  // the difference after the previous one that passed.
  test_support::Sha256 prefix;
  std::size_t next = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    prefix.Update(lines_[i]);
    // Split removed the newline; putting it back makes the hashed bytes equal to those of the
    // trace itself.
    prefix.Update("\n");
    if (!lines_[i].starts_with("screen\t")) continue;
    ASSERT_LT(next, core_test::kTraceCheckpoints.size()) << "more screen lines than expected";
    const core_test::TraceCheckpoint& checkpoint = core_test::kTraceCheckpoints[next++];
    const std::vector<std::string_view> fields = Split(lines_[i], '\t');
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[1], checkpoint.label);
    EXPECT_EQ(i + 1, checkpoint.lines) << checkpoint.label;
    EXPECT_EQ(Number(fields[2]), static_cast<int64_t>(checkpoint.draws)) << checkpoint.label;
    EXPECT_EQ(prefix.HexDigest(), checkpoint.sha256) << checkpoint.label;
  }
  // The loop catches surplus screens; this catches missing ones.
  EXPECT_EQ(next, core_test::kTraceCheckpoints.size());
  EXPECT_EQ(lines_.size(), core_test::kTraceLines);
  // Also covers what follows the last screen, which no checkpoint digest reaches.
  EXPECT_EQ(test_support::Sha256Hex(run_->text), core_test::kTraceSha256);
}

TEST_F(WholeShow, FollowsTheTraceFormat) {
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.front(), "show-trace\t1");
  EXPECT_EQ(lines_.back(), "exit\t0");
  EXPECT_TRUE(run_->text.ends_with('\n'));
  std::vector<std::string> labels;
  std::string_view previous_kind;
  int64_t last_now = 0;
  int64_t last_end = 0;
  // The first and last lines were checked above, so the loop runs over those between them.
  for (std::size_t i = 1; i + 1 < lines_.size(); ++i) {
    const std::vector<std::string_view> f = Split(lines_[i], '\t');
    const std::string where = "line " + std::to_string(i + 1);
    if (f[0] == "play") {
      ASSERT_EQ(f.size(), 3u) << where;
      // A malformed number reads as -1 and fails here too, since `last_now` starts at 0.
      ASSERT_GE(Number(f[1]), last_now) << where;  // time never runs back
      last_now = Number(f[1]);
    } else if (f[0] == "tone") {
      ASSERT_EQ(f.size(), 4u) << where;
      ASSERT_TRUE(previous_kind == "play" || previous_kind == "tone") << where;
      const int64_t start = Number(f[1]);
      ASSERT_GE(start, std::max(last_now, last_end)) << where;  // back to back or later
      ASSERT_GE(Number(f[2]), 0) << where;
      ASSERT_GT(Number(f[3]), 0) << where;
      // A tick is 2,048 cycles: a tone of 7 ticks starting at 0 ends at 14,336, the earliest start
      // allowed for the next one.
      last_end = start + Number(f[3]) * 2'048;
    } else if (f[0] == "screen") {
      ASSERT_EQ(f.size(), 4u) << where;
      ASSERT_GE(Number(f[2]), 0) << where;
      ASSERT_EQ(f[3].size(), 16'000u) << where;
      ASSERT_TRUE(std::all_of(f[3].begin(), f[3].end(), [](char c) { return HexDigit(c) >= 0; }))
          << where;
      labels.emplace_back(f[1]);
    } else {
      FAIL() << where << ": " << lines_[i].substr(0, 40);
    }
    // The view outlives `f`, because it points into the trace text and not into the vector of
    // fields.
    previous_kind = f[0];
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"act1-scene", "act1-fade", "act2-scene", "act2-fade",
                                      "act3-scene", "act3-fade", "act4-scene", "act4-fade"}));
}

bool IsNoteOrPause(const std::string& music) {
  return music != "mb" && music[0] != 'o' && music[0] != 't';
}

TEST_F(WholeShow, EachSongIsIssuedWholeAndPlaysWithoutRunningDry) {
  struct Song {
    int issued = 0;
    int notes = 0;
    int rests = 0;
    int64_t ticks = 0;
  };
  const std::vector<Song> songs = {
      {944, 868, 76, 6'760}, {944, 868, 76, 6'760}, {660, 636, 24, 4'668}, {792, 688, 104, 10'504}};
  for (int act = 1; act <= 4; ++act) {
    SCOPED_TRACE(act);
    const std::vector<Play> plays = PlaysOfAct(act);
    const Song& song = songs[static_cast<std::size_t>(act - 1)];
    std::vector<std::string> strings;  // what the pump issued, octave strings included
    std::size_t song_end = 0;          // where the song's own strings end in `strings`
    Song seen;
    // Kept across plays, so the first tone of a string is also compared with the last tone of the
    // string before it.
    const Tone* previous = nullptr;
    for (const Play& play : plays) {
      if (play.music == "mb" || play.music[0] == 't') {
        EXPECT_TRUE(play.tones.empty());
        continue;
      }
      strings.push_back(play.music);
      if (!IsNoteOrPause(play.music)) continue;
      const bool pause = play.music[0] == 'p';
      // In act 4 a note is followed by a gap, which is a tone record of its own with pitch 0; in
      // the other acts a note leaves one record, as a pause does everywhere.
      EXPECT_EQ(play.tones.size(), pause || act < 4 ? 1u : 2u) << play.music;
      for (std::size_t i = 0; i < play.tones.size(); ++i) {
        const Tone& tone = play.tones[i];
        if (previous != nullptr) {
          // An exact match with the end of the previous tone means the queue still held music; had
          // it run dry, this tone would start later.
          EXPECT_EQ(tone.start_cycles, previous->start_cycles + previous->ticks * 2'048);
        }
        previous = &tone;
        if (i == 0) {
          EXPECT_TRUE(pause ? tone.pitch_hz == 0 : tone.pitch_hz >= 131 && tone.pitch_hz <= 932);
        } else {
          EXPECT_EQ(tone.pitch_hz, 0);  // the gap
        }
        // Gaps count towards the song's length. This stands before `issued` goes up, so the ticks
        // of the song's last note are still included.
        if (seen.issued < song.issued) seen.ticks += tone.ticks;
      }
      if (seen.issued < song.issued) {
        ++seen.issued;
        seen.notes += !pause;
        seen.rests += pause;
        // Stops moving once the song is complete, so octave strings issued after its last note
        // fall into the repeat.
        song_end = strings.size();
      }
    }
    EXPECT_EQ(seen.issued, song.issued);
    EXPECT_EQ(seen.notes, song.notes);
    EXPECT_EQ(seen.rests, song.rests);
    EXPECT_EQ(seen.ticks, song.ticks);
    // What comes after the song is its beginning again: only the particles' last pass does that.
    const std::vector<std::string> again(strings.begin() + static_cast<std::ptrdiff_t>(song_end),
                                         strings.end());
    if (act < 4) {
      EXPECT_TRUE(again.empty());
    } else {
      EXPECT_FALSE(again.empty());
      // The repeat must be shorter than the song, so the comparison below stays within the song's
      // own strings.
      ASSERT_LT(again.size(), song_end);
      EXPECT_TRUE(std::equal(again.begin(), again.end(), strings.begin()));
    }
  }
}

TEST_F(WholeShow, TheDrawsOfEachActMatchItsSteps) {
  // Counts the "mb" strings of an act, one for each pump of the music.
  const auto pumps = [](int act) {
    const std::vector<Play> plays = PlaysOfAct(act);
    return static_cast<uint64_t>(
        std::count_if(plays.begin(), plays.end(), [](const Play& p) { return p.music == "mb"; }));
  };
  const uint64_t act1 = ScreenOf("act1-scene").draws;
  // The totals are cumulative, so an act's share is the difference between two scenes. The fade in
  // between adds nothing, as the end of this test confirms.
  const uint64_t act2 = ScreenOf("act2-scene").draws - act1;
  const uint64_t act3 = ScreenOf("act3-scene").draws - ScreenOf("act2-scene").draws;
  const uint64_t act4 = ScreenOf("act4-scene").draws - ScreenOf("act3-scene").draws;
  // Greeting: 3 draws and one pump a step. Colour band: 3,922 and one. Cycling blocks: one and
  // one. Particles: 4,000 to set up, then 4,000 draws and 2,000 pumps a pass.
  EXPECT_EQ(act1, 3 * pumps(1));
  EXPECT_EQ(act2, 3'922 * pumps(2));
  EXPECT_EQ(act3, pumps(3));
  EXPECT_EQ(pumps(4) % 2'000, 0u);
  // 4,000 draws to 2,000 pumps is two draws a pump: a single pass would give 4,000 + 2 * 2,000 =
  // 8,000.
  EXPECT_EQ(act4, 4'000 + 2 * pumps(4));
  // The fades draw nothing.
  for (const std::string act : {"act1", "act2", "act3", "act4"}) {
    EXPECT_EQ(ScreenOf(act + "-fade").draws, ScreenOf(act + "-scene").draws) << act;
  }
}

TEST_F(WholeShow, SceneScreensHoldOnlyWhatTheirScenesPrint) {
  const std::string_view greeting = "HELLO WORLD !!!";
  const Screen& act1 = ScreenOf("act1-scene");
  for (int row = 1; row <= 50; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // Accepts any character of the greeting at any position, the blank included, since
      // overlapping greetings leave no fixed text to compare.
      ASSERT_NE(greeting.find(static_cast<char>(act1.Char(row, column))), std::string_view::npos)
          << row << "," << column;
      // Foreground colours 1 to 15 on black, never blinking.
      ASSERT_GE(act1.Attr(row, column), 1) << row << "," << column;
      ASSERT_LE(act1.Attr(row, column), 15) << row << "," << column;
    }
  }

  const Screen& act2 = ScreenOf("act2-scene");
  const Screen& act1_fade = ScreenOf("act1-fade");
  // Row 50 is left out because this scene does not touch it; the loop after this one checks that
  // it still shows what the first fade left.
  for (int row = 1; row <= 49; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(act2.Char(row, column), kBlock) << row << "," << column;
      const int attr = act2.Attr(row, column);
      ASSERT_TRUE((attr >= 1 && attr <= 15) || attr == 128) << row << "," << column;
    }
  }
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(act2.Char(50, column), act1_fade.Char(50, column)) << column;
    EXPECT_EQ(act2.Attr(50, column), act1_fade.Attr(50, column)) << column;
  }

  const Screen& act3 = ScreenOf("act3-scene");
  for (int row = 1; row <= 50; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(act3.Char(row, column), kBlock) << row << "," << column;
      ASSERT_LE(act3.Attr(row, column), 15) << row << "," << column;
    }
  }

  // The particles start on attributes that are all 0 and the centre loses all 2,000 of them,
  // so the attributes add up to 0 modulo 256.
  const Screen& act4 = ScreenOf("act4-scene");
  int sum = 0;
  for (int row = 1; row <= 50; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(act4.Char(row, column), kBlock) << row << "," << column;
      // An attribute is a byte and wraps, so 0 lowered by 1 reads as 255 here. That shifts the sum
      // by 256, which the remainder ignores.
      sum += act4.Attr(row, column);
    }
  }
  EXPECT_EQ(sum % 256, 0);
}

TEST_F(WholeShow, EachFadeDarkensItsSceneAndKeepsTheCharacters) {
  // The exact fades are in the checkpoints; here what holds whatever the scene left: the
  // characters stay, and sixteen passes that each lower the largest attribute by one at least.
  for (const std::string act : {"act1", "act2", "act3", "act4"}) {
    SCOPED_TRACE(act);
    const Screen& scene = ScreenOf(act + "-scene");
    const Screen& fade = ScreenOf(act + "-fade");
    // Steps over the attribute bytes, which a fade does change.
    for (int offset = 0; offset < machine::kCellBytes; offset += 2) {
      ASSERT_EQ(fade.cells[static_cast<std::size_t>(offset)],
                scene.cells[static_cast<std::size_t>(offset)]);
    }
    const Attributes before = scene.attributes();
    const Attributes after = fade.attributes();
    const int largest_before = *std::max_element(before.begin(), before.end());
    // A largest attribute of 128 may be at most 112 afterwards, and one of 15 must reach 0, the
    // floor.
    EXPECT_LE(*std::max_element(after.begin(), after.end()), std::max(largest_before - 16, 0));
  }
  // Foreground colours on black fade out completely.
  EXPECT_EQ(ScreenOf("act1-fade").attributes(), Attributes{});
  EXPECT_EQ(ScreenOf("act3-fade").attributes(), Attributes{});
}

TEST_F(WholeShow, TwoRunsWriteTheSameTrace) {
  const TraceRun again = RunTrace();
  EXPECT_EQ(again.exit_code, run_->exit_code);
  // Compared inside EXPECT_TRUE so that a failure does not print both traces, whose eight screens
  // alone take 128,000 characters each.
  EXPECT_TRUE(again.text == run_->text);
}

}  // namespace
