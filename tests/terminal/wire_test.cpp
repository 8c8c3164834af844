// The program in a pseudo-terminal whose far side is a model of a viewer at the end of a link:
// a relay written for the test moves the program's bytes to the viewer at a given rate and
// latency, holding any backlog in a buffer as deep as a proxy or a long link can hold (it never
// stops reading, so the program never feels the link fill), and carries the viewer's answers
// back with the same latency. The viewer answers as xterm does: its name, the device
// attributes, the status request after each frame, its 16 palette entries.
//
// Measured: how far the frames that reach the viewer lag behind the moment the program wrote
// them (the screen behind the show's clock), when the last byte arrives after the show ends,
// the bytes and the frames. And the program facing a size a client made up (65535 x 65535):
// its memory and how fast q acts.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/terminal/viewer_answers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The program on the slave side of a new pty of `columns` x `rows`, as the controlling
// terminal of its own session; its standard error goes to `error_path`.
struct Program {
  pid_t pid = -1;
  int master = -1;

  Program(unsigned short columns, unsigned short rows, const std::vector<std::string>& args,
          const std::string& error_path) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      const int error = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(error, 2);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      setenv("TERM", "xterm-256color", 1);
      unsetenv("COLORTERM");
      setenv("LANG", "C.UTF-8", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Program() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // The exit status once it has ended, else nothing.
  std::optional<int> Ended() {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  long RssKb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Which of the viewer's rows the arriving bytes paint: the cursor's row as the renderer's moves
// (CUP, CUU, CUD, CR LF) set it, a row painted by each printable character; strings (OSC, DCS)
// and other sequences skipped. With synchronized output a frame shows at once at its end, so a
// row shows, from a frame's end on, the picture of the moment that frame was written.
class ViewerRows {
 public:
  // The colour band repaints rows 1 to 49 every step; row 50 stays black.
  static constexpr int kRows = 49;

  void Feed(char c, Clock::time_point written) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Text:
        if (byte == 0x1b) {
          state_ = State::Escape;
        } else if (byte == '\n') {
          ++row_;
        } else if (byte >= 0x20 && (byte < 0x80 || byte >= 0xc0) && row_ >= 1 && row_ <= kRows) {
          painted_[static_cast<std::size_t>(row_ - 1)] = written;  // a UTF-8 sequence's lead
        }
        return;
      case State::Escape:
        if (byte == '[') {
          state_ = State::Csi;
          parameters_.clear();
        } else {
          state_ = byte == ']' || byte == 'P' ? State::String : State::Text;
        }
        return;
      case State::Csi:
        if (byte >= 0x40 && byte <= 0x7e) {
          const int first = parameters_.empty() || parameters_[0] == ';' || parameters_[0] == '?'
                                ? 1
                                : std::atoi(parameters_.c_str());
          if (byte == 'H') row_ = first;
          if (byte == 'A') row_ -= first;
          if (byte == 'B') row_ += first;
          state_ = State::Text;
        } else {
          parameters_ += static_cast<char>(byte);
        }
        return;
      case State::String:
        if (byte == 0x07) state_ = State::Text;
        if (byte == 0x1b) state_ = State::Escape;  // ST: ESC \ ends it
        return;
    }
  }
  // A frame has ended at `now`: how old the oldest row was just before it showed (nothing
  // until every row has been painted), then its rows show.
  std::optional<Clock::duration> FrameEnded(Clock::time_point now) {
    std::optional<Clock::duration> oldest;
    if (std::all_of(shown_.begin(), shown_.end(), [](const auto& t) { return t.has_value(); })) {
      for (const auto& t : shown_) oldest = std::max(oldest.value_or(Clock::duration{}), now - *t);
    }
    for (std::size_t row = 0; row < painted_.size(); ++row) {
      if (painted_[row]) shown_[row] = painted_[row];
      painted_[row].reset();
    }
    return oldest;
  }

 private:
  enum class State : uint8_t { Text, Escape, Csi, String };
  State state_ = State::Text;
  std::string parameters_;
  int row_ = 1;
  std::array<std::optional<Clock::time_point>, kRows> painted_{};
  std::array<std::optional<Clock::time_point>, kRows> shown_{};
};

struct LinkFigures {
  Clock::duration worst_frame_lag{};
  // The longest a row of the viewer's screen went without being brought up to date.
  Clock::duration oldest_row{};
  Clock::duration last_byte_after_end{};
  uint64_t bytes = 0;
  uint64_t frames = 0;  // frame ends that reached the viewer
  std::string error_output;
};

constexpr auto kBandRuns = 11s;

// Runs the program's act 2 onwards through a link of `bytes_per_second` and `latency` each
// way, stops it with SIGTERM after `run_for`, and waits for the last byte.
LinkFigures RunThroughLink(int bytes_per_second, Clock::duration latency, Clock::duration run_for) {
  const std::string error_path = "/tmp/textshow-wire-" + std::to_string(getpid()) + ".err";
  Program program(80, 50, {SHOW_PROGRAM_PATH, "--act", "2", "--mute", "--stats"}, error_path);
  LinkFigures figures;
  // The relay's backlog: bytes, each with the time the program wrote it.
  std::deque<std::pair<char, Clock::time_point>> backlog;
  // On the link: bytes sent, arriving at the viewer `latency` after they left.
  std::deque<std::tuple<Clock::time_point, char, Clock::time_point>> on_link;
  std::deque<std::pair<Clock::time_point, std::string>> answers;  // to the program
  std::string arrived_tail;
  ViewerRows rows;
  terminal_test::ViewerAnswers viewer;
  const auto start = Clock::now();
  auto last_move = start;
  double credit = 0;
  std::optional<Clock::time_point> ended_at;
  std::optional<Clock::time_point> last_arrival;
  bool program_gone = false;
  while (true) {
    const auto now = Clock::now();
    if (!ended_at && now - start >= run_for) {
      kill(program.pid, SIGTERM);
      ended_at = now;
    }
    char buffer[65536];
    const ssize_t n = program_gone ? -1 : read(program.master, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) backlog.emplace_back(buffer[i], now);
    if (n < 0 && errno == EIO) program_gone = true;
    // The link takes bytes at its rate.
    credit = std::min(credit + static_cast<double>(bytes_per_second) *
                                   std::chrono::duration<double>(now - last_move).count(),
                      static_cast<double>(bytes_per_second) / 100);
    last_move = now;
    while (credit >= 1 && !backlog.empty()) {
      on_link.emplace_back(now + latency, backlog.front().first, backlog.front().second);
      backlog.pop_front();
      credit -= 1;
    }
    std::string arrived;
    while (!on_link.empty() && std::get<0>(on_link.front()) <= now) {
      const auto [at, byte, written] = on_link.front();
      on_link.pop_front();
      arrived += byte;
      rows.Feed(byte, written);
      ++figures.bytes;
      last_arrival = now;
      // A frame ends with the end of its synchronized update.
      arrived_tail = (arrived_tail + byte).substr(arrived_tail.size() >= 8 ? 1 : 0);
      if (std::getenv("WIRE_TRACE") != nullptr && ended_at &&
          (arrived_tail == "\x1b[?2026l" || arrived_tail.ends_with("\x1b[?1049l") ||
           arrived_tail.ends_with("\x1b[5n"))) {
        std::printf("%.3f s after the end: %s, written %.3f s after\n", Seconds(now - *ended_at),
                    arrived_tail.ends_with("5n") ? "status request"
                    : arrived_tail.ends_with("l") && arrived_tail.ends_with("1049l") ? "restore"
                                                                                     : "frame end",
                    Seconds(written - *ended_at));
      }
      if (arrived_tail == "\x1b[?2026l") {
        ++figures.frames;
        figures.worst_frame_lag = std::max(figures.worst_frame_lag, now - written);
        // The oldest row while the colour band runs (its 12 s from the start; the fade and
        // act 3 after it leave rows unchanged).
        const auto oldest = rows.FrameEnded(now);
        if (oldest && now - start < kBandRuns) {
          figures.oldest_row = std::max(figures.oldest_row, *oldest);
        }
      }
    }
    if (!arrived.empty()) {
      const std::string answer = viewer.Answer(arrived);
      if (!answer.empty()) answers.emplace_back(now + latency, answer);
    }
    while (!answers.empty() && answers.front().first <= now) {
      if (!program_gone) {
        [[maybe_unused]] const ssize_t written =
            write(program.master, answers.front().second.data(), answers.front().second.size());
      }
      answers.pop_front();
    }
    if (program_gone && backlog.empty() && on_link.empty()) break;
    if (now - start > run_for + 30s) {
      ADD_FAILURE() << "the link was still busy 30 s after the end";
      break;
    }
    if (!program_gone && program.Ended()) program_gone = true;
    std::this_thread::sleep_for(1ms);
  }
  if (ended_at && last_arrival) figures.last_byte_after_end = *last_arrival - *ended_at;
  figures.error_output = ReadAll(error_path);
  unlink(error_path.c_str());
  return figures;
}

// Act 2 (the heaviest: a full repaint a frame, 20 kB at 16 colours) through links of 100 ms
// each way. Every update reaches the viewer within half a second of being written; at 20 kB/s a
// whole screen takes about a second to go through, so the rows an update leaves for the next
// ones are older, within a bound.
TEST(Wire, ThroughASlowLinkEveryUpdateKeepsUpAndTheEndArrivesAtOnce) {
  struct Link {
    int bytes_per_second;
    Clock::duration oldest_row_bound;
    uint64_t least_frames;
  };
  // The oldest row: 0.5-0.66 s and 1.45-1.5 s run alone; 0.65 s and 2.4 s once on two cores
  // with the program slowed by another test beside it.
  for (const Link& link : {Link{125'000, 1000ms, 60}, Link{20'000, 2500ms, 30}}) {
    const LinkFigures f = RunThroughLink(link.bytes_per_second, 100ms, 14s);
    std::printf(
        "%d kB/s, 100 ms: worst update %.3f s behind, oldest row %.3f s, last byte %.3f s "
        "after the end, %.2f MB, %llu updates\n%s",
        link.bytes_per_second / 1000, Seconds(f.worst_frame_lag), Seconds(f.oldest_row),
        Seconds(f.last_byte_after_end), static_cast<double>(f.bytes) / 1e6,
        static_cast<unsigned long long>(f.frames), f.error_output.c_str());
    SCOPED_TRACE(link.bytes_per_second);
    EXPECT_LE(f.worst_frame_lag, 500ms);
    EXPECT_LE(f.oldest_row, link.oldest_row_bound);
    EXPECT_GT(f.oldest_row, 0ms) << "every row was painted";
    EXPECT_LE(f.last_byte_after_end, 1s);
    EXPECT_GT(f.frames, link.least_frames) << "act 2 was drawn";
  }
}

// A client that reports 65535 x 65535: the prompt, no frame drawn cell by cell, memory flat,
// and q acts at once.
TEST(Wire, AMadeUpSizeKeepsMemoryFlatAndQWorks) {
  const std::string error_path = "/tmp/textshow-huge-" + std::to_string(getpid()) + ".err";
  Program program(65535, 65535, {SHOW_PROGRAM_PATH, "--mute"}, error_path);
  std::string out;
  const auto start = Clock::now();
  while (out.find("stty rows 50 cols 80") == std::string::npos && Clock::now() - start < 5s) {
    char buffer[4096];
    const ssize_t n = read(program.master, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(out.find("stty rows 50 cols 80"), std::string::npos) << out;
  std::this_thread::sleep_for(1s);
  const long rss_kb = program.RssKb();
  std::printf("65535 x 65535: %ld kB resident after a second at the prompt\n", rss_kb);
  EXPECT_GT(rss_kb, 0);
  EXPECT_LT(rss_kb, 64 * 1024);
  const auto q_at = Clock::now();
  ASSERT_EQ(write(program.master, "q", 1), 1);
  std::optional<int> status;
  while (!(status = program.Ended()) && Clock::now() - q_at < 5s) {
    char buffer[4096];
    [[maybe_unused]] const ssize_t n = read(program.master, buffer, sizeof buffer);
    std::this_thread::sleep_for(1ms);
  }
  const auto took = Clock::now() - q_at;
  std::printf("q ended it in %.3f s\n", Seconds(took));
  ASSERT_TRUE(status);
  EXPECT_LT(took, 200ms);
  EXPECT_NE(ReadAll(error_path).find("65535 x 65535"), std::string::npos) << ReadAll(error_path);
  unlink(error_path.c_str());
}

}  // namespace
