#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/jump_listener.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "platform/result.h"
#include "platform/stop_signal.h"
#include "show/show_observer.h"

namespace app {

// Writes the show's trace: every music string and tone record, the screen after each scene and
// fade, each jump of the player, and the exit status, one tab-separated event a line. Other
// tools read this format.
class TraceWriter : public machine::ToneListener, public show::ShowObserver, public JumpListener {
 public:
  // `name` is what the user is told when the output fails ("cannot write NAME: ...").
  TraceWriter(std::FILE* out, const machine::TextScreen& screen, std::string name = "the trace");
  ~TraceWriter() override;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  void OnPlay(int64_t now_cycles, std::string_view music) override;
  void OnRecord(const machine::ToneRecord& record) override;
  void OnMilestone(int act, show::Milestone milestone, uint64_t draws) override;
  // "jump TAB from TAB to": what follows is the simulated trace from virtual time `to`.
  void OnJump(const Jump& jump) override;
  // The last line; flushes. The error names the first write that failed and why.
  [[nodiscard]] platform::Result<> Exit(int code);

  // From the first write that fails (a full disk, a closed pipe) the run stops at once with
  // `exit_status`, rather than going on for the rest of the act to a trace that cannot be. A
  // write that a pipe's reader does not take waits beside `stop`, and gives up once a stop is
  // asked (the trace then ends where its reader stopped).
  void StopOnFailure(platform::StopSignal* stop, int exit_status) {
    stop_ = stop;
    stop_status_ = exit_status;
  }
  // errno of the first write that failed; 0 while none has.
  int write_error() const { return write_error_; }

 private:
  void Number(int64_t value);
  void FlushIfFull();
  void Write();

  std::FILE* out_ = nullptr;
  const machine::TextScreen& screen_;
  std::string buffer_;
  std::string name_;
  int write_error_ = 0;  // errno of the first write that failed
  platform::StopSignal* stop_ = nullptr;
  int stop_status_ = 0;
};

}  // namespace app
