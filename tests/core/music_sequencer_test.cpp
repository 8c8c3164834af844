/*
 * Drives the music sequencer on a simulated clock and checks the strings it hands to the tone
 * player, the tone records that result, and the sequencer's public state. A test loads a song with
 * `SetUpSong`, then calls `PumpMusic` until `musicDone` leaves 0; the recorder, listening to the
 * player, notes which slot each string belonged to. Slots count from 1, while the slice strings
 * are indexed from 0. Loading a song does not clear `musicDone`, so tests that play several songs
 * reset it themselves.
 */
#include "music/music_sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/simulated_clock.h"
#include "machine/tone_player.h"
#include "music/song_book.h"
#include "music/voice_expansion.h"
#include "tests/support/tone_recorder.h"

namespace {

using machine::RecordKind;
using machine::ToneRecord;
using StringList = std::vector<std::string>;

// Records every music string with the slot the pump was issuing when it went out.
class SlotRecorder : public test_support::ToneRecorder {
 public:
  explicit SlotRecorder(const music::MusicSequencer& music) : music_(music) {}
  // The position is read while the string goes out, because after the call it may have moved on:
  // the call that issues the last slot leaves it at 0. One entry per play keeps `slots[i]` paired
  // with `plays[i]`.
  void OnPlay(int64_t now_cycles, std::string_view text) override {
    ToneRecorder::OnPlay(now_cycles, text);
    slots.push_back(music_.musicPos);
  }
  // Both lists are emptied together; clearing only one would pair later strings with the wrong
  // slots.
  void Clear() {
    ToneRecorder::Clear();
    slots.clear();
  }
  StringList StringsOfSlot(int slot) const {
    StringList strings;
    for (std::size_t i = 0; i < plays.size(); ++i) {
      // "mb" opens a pump call before any new slot, so it carries the position left by the call
      // before and belongs to no slot. After a first call that ended at slot 3, for example, the
      // next "mb" is noted under 3.
      if (slots[i] == slot && plays[i].music != "mb") strings.push_back(plays[i].music);
    }
    return strings;
  }
  std::vector<int> slots;

 private:
  const music::MusicSequencer& music_;
};

class MusicTest : public ::testing::Test {
 protected:
  MusicTest() { player.SetListener(&recorder); }

  // Pumps, one call per scene step, until the song's last slot has gone out.
  int PumpUntilDone() {
    int calls = 0;
    // With `musicDone` still -1 from an earlier song this returns 0 without pumping, so the flag
    // must be cleared first.
    while (music.musicDone == 0) {
      music.PumpMusic();
      ++calls;
      // The limit turns a song that never ends into a failed test instead of a hang.
      if (calls > 100'000) throw std::runtime_error("the song never ended");
    }
    return calls;
  }

  // The order matters: members are built top to bottom, and each one below takes a reference to
  // one above it.
  machine::SimulatedClock clock;
  machine::TonePlayer player{clock};
  music::MusicSequencer music{player, clock};
  SlotRecorder recorder{music};
};

// --- Song book and loading -------------------------------------------------------------------

TEST(SongBook, TextLengths) {
  const std::vector<std::pair<std::string_view, std::size_t>> texts = {
      {music::kSong1FirstHalf, 54},  {music::kSong1SecondHalf, 54}, {music::kSong2FirstHalf, 56},
      {music::kSong2SecondHalf, 55}, {music::kSong3, 57},           {music::kSong4Melody, 195},
      {music::kSong4Drone, 48},
  };
  for (const auto& [text, length] : texts) EXPECT_EQ(text.size(), length) << text;
}

TEST_F(MusicTest, SongSlotCountsAndMarks) {
  struct Case {
    int16_t song = 0;
    std::size_t slots = 0;
    int voice1_marks = 0;
    int voice1_holds = 0;
    int voice2_marks = 0;
    int voice2_holds = 0;
    std::string tempo;
  };
  // Song 4 stays last, because the checks after the loop read the slices it leaves loaded.
  const std::vector<Case> cases = {
      {1, 472, 0, 0, 0, 0, "t 220"},
      {2, 472, 0, 0, 0, 0, "t 220"},
      {3, 334, 2, 2, 2, 2, "t 220"},
      {4, 408, 12, 0, 0, 12, "t 140"},
  };
  const auto count = [](const std::string& s, std::string_view of) {
    return static_cast<int>(std::count_if(
        s.begin(), s.end(), [&](char c) { return of.find(c) != std::string_view::npos; }));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song);
    // Without this, the last string recorded could be an earlier song's tempo.
    recorder.Clear();
    music.SetUpSong(c.song);
    const std::string& v1 = music.voice1Slices;
    const std::string& v2 = music.voice2Slices;
    EXPECT_EQ(v1.size(), c.slots);
    EXPECT_EQ(v2.size(), c.slots);
    EXPECT_EQ(count(v1, "<>"), c.voice1_marks);
    EXPECT_EQ(count(v1, "-"), c.voice1_holds);
    EXPECT_EQ(count(v2, "<>"), c.voice2_marks);
    EXPECT_EQ(count(v2, "-"), c.voice2_holds);
    // A failed size check above does not stop the test, so the shorter length keeps both indexes
    // in range.
    for (std::size_t d = 0; d < std::min(v1.size(), v2.size()); ++d) {
      // An octave mark takes a slot of its own, and the other voice holds there, so the voices
      // stay in step: in song 3 voice 1 has its mark in slot 139 while voice 2 holds.
      EXPECT_EQ(v1[d] == '-', v2[d] == '<' || v2[d] == '>') << "slot " << d + 1;
      EXPECT_EQ(v2[d] == '-', v1[d] == '<' || v1[d] == '>') << "slot " << d + 1;
    }
    EXPECT_EQ(recorder.Strings().back(), c.tempo);
    EXPECT_EQ(player.tempo(), std::stoi(c.tempo.substr(2)));
  }
  // Song 4: 384 sounding slots a voice, then 12 fill blanks in both; the melody's last octave
  // mark stands opposite the drone's last hold just before them.
  EXPECT_EQ(count(music.voice2Slices, "d"), 24 * 15);
  // Offset 396 is the 384 sounding slots plus 12 slots of marks and holds; the 12 blanks after it
  // make up the 408.
  EXPECT_EQ(music.voice1Slices.substr(396), std::string(12, ' '));
  EXPECT_EQ(music.voice2Slices.substr(396), std::string(12, ' '));
  EXPECT_EQ(music.voice1Slices[395], '<');
  EXPECT_EQ(music.voice2Slices[395], '-');
}

TEST_F(MusicTest, TheLastNoteOfAFirstHalfReadsItsLengthAcrossTheJoin) {
  // Each half of songs 1 and 2 takes 236 slots; its whole note is the last 64 of them.
  music.SetUpSong(1);
  // The whole note covers offsets 172 to 235: 63 sounding slots and a closing blank. A length
  // misread at the join would change that run.
  EXPECT_EQ(music.voice1Slices.substr(236 - 64, 64), std::string(63, 'e') + " ");
  music.SetUpSong(2);
  EXPECT_EQ(music.voice2Slices.substr(236 - 64, 64), std::string(63, 'F') + " ");
}

TEST_F(MusicTest, Song4LoadsTwiceAndPlaysOnlyAtTempo140) {
  music.SetUpSong(4);
  EXPECT_EQ(recorder.Strings(), (StringList{"t 220", "t 140"}));
  EXPECT_TRUE(recorder.records.empty());
  EXPECT_EQ(player.tempo(), 140);
  std::string melody(music::kSong4Melody);
  EXPECT_EQ(music.voice1Source, music::StripBlanks(melody));
  EXPECT_EQ(music.voice2Source, std::string(music::kSong4Drone));
  EXPECT_EQ(music.voice1Octave, 2);
  EXPECT_EQ(music.voice2Octave, 1);
}

TEST_F(MusicTest, LoadingLeavesThePositionAndTheEndFlagAlone) {
  music.SetUpSong(1);
  music.PumpMusic();
  const int16_t pos = music.musicPos;
  // At position 0 the check below could not tell a kept position from a reset one.
  ASSERT_GT(pos, 0);
  music.musicDone = -1;
  music.SetUpSong(2);
  EXPECT_EQ(music.musicPos, pos);
  EXPECT_EQ(music.musicDone, -1);
}

TEST_F(MusicTest, ASongNumberOutsideTheBookLoadsAnEmptySongThatEndsAtOnce) {
  for (const int16_t n : {int16_t{0}, int16_t{5}, int16_t{-1}, int16_t{100}}) {
    SCOPED_TRACE(n);
    recorder.Clear();
    music.musicDone = 0;
    music.SetUpSong(n);
    EXPECT_EQ(recorder.Strings(), (StringList{"t 220"}));
    EXPECT_EQ(player.tempo(), 220);
    EXPECT_EQ(music.voice1Slices, "");
    EXPECT_EQ(music.voice2Slices, "");
    music.PumpMusic();
    EXPECT_EQ(recorder.Strings(), (StringList{"t 220", "mb"}));
    EXPECT_EQ(music.musicDone, -1);
    EXPECT_EQ(music.musicPos, 0);
    EXPECT_TRUE(recorder.records.empty());
  }
}

// --- Pump ------------------------------------------------------------------------------------

TEST_F(MusicTest, FirstCallOfSong1IssuesSlotsUntilFourNotesWait) {
  music.SetUpSong(1);
  recorder.Clear();
  music.PumpMusic();
  // The first note sounds at once; each slot adds two, so three slots leave five waiting.
  const StringList slot = {"o 2", "c64", "o 1", "c64"};
  StringList expected = {"mb"};
  // Waiting notes after each slot are 1, 3 and 5: three is still under four, so a third slot goes
  // out, and the pump stops at five.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), slot.begin(), slot.end());
  EXPECT_EQ(recorder.Strings(), expected);
  EXPECT_EQ(music.musicPos, 3);
  EXPECT_EQ(player.QueuedNotes(), 5);
  ASSERT_EQ(recorder.records.size(), 6u);
  EXPECT_EQ(recorder.records[0], (ToneRecord{2'048, 262, 7, RecordKind::Note}));
  // A tick is 2,048 cycles, so the second note starts at 16,384, just as the first one's 7 ticks
  // end.
  EXPECT_EQ(recorder.records[1], (ToneRecord{2'048 + 7 * 2'048, 131, 7, RecordKind::Note}));

  // One tick later nothing has begun: the call finds five waiting and issues "mb" alone.
  recorder.Clear();
  music.PumpMusic();
  EXPECT_EQ(recorder.Strings(), (StringList{"mb"}));
  EXPECT_EQ(music.musicPos, 3);
}

TEST_F(MusicTest, WhatSingleSlotsIssue) {
  struct Case {
    int16_t song = 0;
    int slot = 0;
    StringList strings;
  };
  // A sounding slot sends an octave before each voice's note, a rest sends no octave, and a slot
  // of a mark and a hold sends nothing.
  const std::vector<Case> cases = {
      {1, 1, {"o 2", "c64", "o 1", "c64"}},
      {2, 163, {"o 2", "F+64", "o 1", "F+64"}},
      {3, 138, {"p64", "p64"}},
      {3, 139, {}},  // voice 1 goes up to octave 3, voice 2 holds
      {3, 140, {}},  // voice 1 holds, voice 2 goes up to octave 2
      {3, 141, {"o 3", "d64", "o 2", "d64"}},
      {3, 175, {"o 2", "A+64", "o 1", "A+64"}},  // both back down after the second change
      {4, 1, {"o 2", "d64", "o 1", "d64"}},
      {4, 16, {"p64", "p64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "song " << c.song << " slot " << c.slot);
    recorder.Clear();
    music.musicDone = 0;
    music.SetUpSong(c.song);
    PumpUntilDone();
    EXPECT_EQ(recorder.StringsOfSlot(c.slot), c.strings);
  }
}

TEST_F(MusicTest, NotesRestsAndTicksOfEachSongWhenTheQueueNeverRunsDry) {
  struct Case {
    int16_t song = 0;
    int issued = 0;
    int notes = 0;
    int rests = 0;
    int64_t ticks = 0;
  };
  // Each voice issues one note or rest per slot, except in mark and hold slots: song 3 has 334 - 4
  // = 330 such slots, so 660 strings, of which 636 are notes and 24 rests.
  const std::vector<Case> cases = {
      {1, 944, 868, 76, 6'760},
      {2, 944, 868, 76, 6'760},
      {3, 660, 636, 24, 4'668},
      {4, 792, 688, 104, 10'504},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song);
    music.musicDone = 0;
    music.SetUpSong(c.song);
    // Start each song on an empty queue.
    clock.WaitUntil(player.timeline_end_cycles());
    // Cleared after loading, since the tempo strings would pass the filter below and be counted as
    // issued.
    recorder.Clear();
    PumpUntilDone();

    const StringList strings = recorder.Strings();
    const int issued = static_cast<int>(std::count_if(
        strings.begin(), strings.end(), [](auto& s) { return s != "mb" && s[0] != 'o'; }));
    EXPECT_EQ(issued, c.issued);
    int notes = 0;
    int rests = 0;
    int gaps = 0;
    int64_t ticks = 0;
    const auto& records = recorder.records;
    for (std::size_t i = 0; i < records.size(); ++i) {
      notes += records[i].kind == RecordKind::Note;
      rests += records[i].kind == RecordKind::Pause;
      gaps += records[i].kind == RecordKind::Gap;
      EXPECT_EQ(records[i].pitch_hz == 0, records[i].kind != RecordKind::Note);
      ticks += records[i].duration_ticks;
      // Back to back: the queue never ran dry.
      if (i > 0) {
        EXPECT_EQ(records[i].start_cycles, records[i - 1].end_cycles()) << i;
      }
    }
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(rests, c.rests);
    EXPECT_EQ(gaps, c.song == 4 ? c.notes : 0);  // only tempo 140 leaves a gap after a note
    // The sum takes in rests and gaps as well as notes.
    EXPECT_EQ(ticks, c.ticks);
    // Every song ends in the octaves it started in.
    EXPECT_EQ(music.voice1Octave, 2);
    EXPECT_EQ(music.voice2Octave, 1);
  }
}

TEST_F(MusicTest, TheCallThatIssuesTheLastSlotDeclaresTheEnd) {
  for (const int16_t song : {int16_t{1}, int16_t{3}, int16_t{4}}) {
    SCOPED_TRACE(song);
    music.musicDone = 0;
    music.SetUpSong(song);
    // Slots count from 1, so the last slot's number equals the length.
    const auto last = static_cast<int>(music.voice1Slices.size());
    for (int call = 0; call < 100'000; ++call) {
      recorder.Clear();
      music.PumpMusic();
      // Only strings sent in this call are looked at. It works because the last slot of each of
      // these songs sends strings; a mark and hold slot would leave no entry.
      const bool issued_last = std::count(recorder.slots.begin(), recorder.slots.end(), last) > 0;
      ASSERT_EQ(music.musicDone, issued_last ? -1 : 0) << "call " << call;
      if (issued_last) break;
    }
  }
}

TEST_F(MusicTest, AfterTheEndTheNextCallIssuesTheSongAgainFromSlot1) {
  music.SetUpSong(3);
  PumpUntilDone();
  EXPECT_EQ(music.musicPos, 0);
  EXPECT_EQ(music.musicDone, -1);
  EXPECT_EQ(recorder.slots.back(), 334);  // the call that declared the end issued the last slot

  // Once the queue has played out, a call issues slot 1 again; the flag stays until a scene
  // clears it.
  clock.WaitUntil(player.timeline_end_cycles());
  recorder.Clear();
  music.PumpMusic();
  EXPECT_EQ(recorder.StringsOfSlot(1), (StringList{"o 2", "g64", "o 1", "g64"}));
  // The call may go on past slot 1 until enough notes wait, so only a lower bound holds.
  EXPECT_GE(music.musicPos, 1);
  EXPECT_EQ(music.musicDone, -1);
}

}  // namespace
