#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "show/show_observer.h"

namespace app {

// Writes the show's trace: every music string and tone record, the screen after each scene and
// fade, and the exit status, one tab-separated event a line. Other tools read this format.
class TraceWriter : public machine::ToneListener, public show::ShowObserver {
 public:
  TraceWriter(std::FILE* out, const machine::TextScreen& screen);
  ~TraceWriter() override;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  void OnPlay(int64_t now_cycles, std::string_view music) override;
  void OnRecord(const machine::ToneRecord& record) override;
  void OnMilestone(int act, show::Milestone milestone, uint64_t draws) override;
  // The last line; flushes. Returns false when the output could not be written.
  bool Exit(int code);

 private:
  void Number(int64_t value);
  void FlushIfFull();

  std::FILE* out_ = nullptr;
  const machine::TextScreen& screen_;
  std::string buffer_;
  bool write_failed_ = false;
};

}  // namespace app
