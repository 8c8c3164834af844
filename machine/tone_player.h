#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "machine/clock.h"

namespace machine {

enum class RecordKind : uint8_t { Note, Gap, Pause };

// One entry of the tone queue: a square wave (or silence, at 0 Hz) for a whole number of tone
// ticks of 2,048 timer cycles, starting at a fixed time on the player's timeline.
struct ToneRecord {
  int64_t start_cycles = 0;
  int32_t pitch_hz = 0;
  int32_t duration_ticks = 0;
  RecordKind kind = RecordKind::Note;

  constexpr int64_t end_cycles() const {
    return start_cycles + duration_ticks * kCyclesPerToneTick;
  }
  friend constexpr bool operator==(const ToneRecord&, const ToneRecord&) = default;
};

// Sees every music string and every record the player queues, in order, on the show thread:
// the trace, the sound device's feed and the recording all hang off this.
class ToneListener {
 public:
  virtual ~ToneListener() = default;
  // At the entry of every PlayMusic call, before anything is queued.
  virtual void OnPlay(int64_t now_cycles, std::string_view music) = 0;
  // For every record queued, in queue order, right after the call's OnPlay.
  virtual void OnRecord(const ToneRecord& record) = 0;
};

enum class PlayMode : uint8_t { Foreground, Background };

// The single-voice tone player. It reads music strings, turns their notes and pauses into
// records and places them on one timeline: a record starts when the one before it ends, or now
// if the player has run dry. Which records have begun depends on the clock alone, never on what
// a sound device has consumed, so the queue count the sequencer polls is the same with or
// without sound. Owned and called by the show thread.
class TonePlayer {
 public:
  static constexpr int kQueueCapacity = 38;

  explicit TonePlayer(Clock& clock) : clock_(clock) {}

  void SetListener(ToneListener* listener) { listener_ = listener; }

  // Plays one music string: "mb", "mf", "t<tempo>", "o<octave>", "<note>[+]<length>",
  // "p<length>", blanks anywhere, letters of either case. Anything else ends the program with
  // "Illegal function call".
  void PlayMusic(std::string_view music);

  // Notes and pauses queued and not yet begun; the record sounding now and note gaps do not count.
  int16_t QueuedNotes();

  // The end of the last record ever queued: when the music falls silent if nothing more comes.
  int64_t timeline_end_cycles() const { return state_.last_end_cycles; }

  // Everything the player holds but its clock and its listener: a run that starts over from an
  // act's start takes up the player where the show had it there.
  struct State {
    PlayMode mode = PlayMode::Foreground;
    int tempo = 120;
    int octave = 4;
    // Records not yet begun, oldest first. The show keeps at most five notes waiting; the
    // capacity is the player's own limit, after which PlayMusic waits for room.
    std::array<ToneRecord, kQueueCapacity> queue{};
    int queue_head = 0;
    int queue_size = 0;
    int16_t waiting_notes = 0;
    int64_t last_end_cycles = 0;
  };
  const State& Save() const { return state_; }
  void Restore(const State& state) { state_ = state; }

  // State of the music language, for tests and diagnostics.
  int tempo() const { return state_.tempo; }
  int octave() const { return state_.octave; }
  PlayMode mode() const { return state_.mode; }

  // The pitch of a note letter (0 = c ... 6 = b in the scale c d e f g a b), sharp or not,
  // in an octave 0 to 6, rounded to whole hertz.
  static int32_t PitchHz(int semitone_in_octave, int octave);
  // Ticks of a note's sounding part, its gap, and a pause, for a tempo and a length 1/n.
  struct Durations {
    int32_t sound_ticks = 0;
    int32_t gap_ticks = 0;
    int32_t pause_ticks = 0;
  };
  static Durations DurationsFor(int tempo, int length);

 private:
  // Takes off the queue every record that has begun by now_cycles.
  void CatchUp(int64_t now_cycles);
  // Adds one record at the calling PlayMusic's instant and returns that instant, which only a
  // wait for room in a full queue moves on.
  int64_t Queue(RecordKind kind, int32_t pitch_hz, int32_t duration_ticks, int64_t now_cycles);

  Clock& clock_;
  ToneListener* listener_ = nullptr;

  State state_;
};

}  // namespace machine
