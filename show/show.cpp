#include "show/show.h"

namespace show {
namespace {

constexpr double kSecondsPerDay = 86'400.0;

}  // namespace

int Show::RunShow() {
  screen_.ClearScreen();
  screen_.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  for (int16_t act = 1; act <= kActCount; ++act) Act(act);
  return 0;
}

void Show::Act(const int16_t& n, ActEntry entry) {
  // At a step the song is under way: the sequencer holds it as the previous step left it.
  if (entry == ActEntry::AtStart) music_.SetUpSong(n);
  switch (n) {
    case 1:
      GreetingScene();
      break;
    case 2:
      if (entry == ActEntry::AtStep) {
        ColourBandSteps();
      } else {
        ColourBandScene();
      }
      break;
    case 3:
      CyclingBlocksScene();
      break;
    default:
      ParticleScene();
      break;
  }
  if (observer_ != nullptr) observer_->OnMilestone(n, Milestone::SceneEnd, random_.draws());
  BlurFade();
  if (observer_ != nullptr) observer_->OnMilestone(n, Milestone::FadeEnd, random_.draws());
}

float Show::ReadClock() {
  clock_.Spend(machine::Cost::ClockRead);
  // Hundredths over 100, rounded once to single precision (double division gives the same
  // single for every hundredth of the day).
  return static_cast<float>(clock_.TimeOfDayHundredths() / 100.0);
}

double Show::SecondsSince(float t0) {
  // Two single readings of the same day differ exactly in double. A reading past midnight is
  // smaller than t0; counting it from the previous midnight lets the wait end at its time.
  double difference = static_cast<double>(ReadClock()) - static_cast<double>(t0);
  if (difference < 0.0) difference += kSecondsPerDay;
  return difference;
}

void Show::WaitSeconds(const int16_t& seconds) {
  const float t0 = ReadClock();
  while (SecondsSince(t0) < seconds) {
  }
}

void Show::Pump() {
  music_.PumpMusic();
  if (observer_ != nullptr) observer_->OnPump();
}

bool Show::SongIssued() {
  if (observer_ != nullptr) observer_->OnStep();
  if (music_.musicDone == 0) return false;
  music_.musicDone = 0;
  return true;
}

float Show::GetCellAttr(const int16_t& row, const int16_t& column) {
  return static_cast<float>(screen_.ReadCellByte(machine::CellOffset(row, column) + 1));
}

void Show::SetCellAttr(const int16_t& row, const int16_t& column, const int16_t& value) {
  screen_.WriteCellByte(machine::CellOffset(row, column) + 1, value & 0xFF);
}

}  // namespace show
