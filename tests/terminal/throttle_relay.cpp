// A slow link for an ssh client's ProxyCommand: forwards its standard input to a TCP port on
// 127.0.0.1 and what comes back to its standard output, each way at a given rate and latency.
// Like a proxy or a long link, it never stops reading: a backlog waits in its buffer (the
// sender never feels the link fill), bounded at kMostBacklog.
//
//   throttle_relay PORT BYTES_PER_SECOND LATENCY_MS REPORT
//
// REPORT is rewritten every half second and at the end with what it measured of the way back
// (the server's bytes to the client): "worst_delay_s bytes worst_at_s", the longest a byte took
// from the relay reading it to writing it on, latency included, and when (from the start).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMostBacklog = 64u << 20;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

// One way through the link: bytes read, then on the link, then written on.
class Direction {
 public:
  Direction(int in, int out, double bytes_per_second, Clock::duration latency)
      : in_(in), out_(out), bytes_per_second_(bytes_per_second), latency_(latency) {}

  // Reads what is there; false once the input has ended.
  bool Read(Clock::time_point now) {
    char buffer[65536];
    const ssize_t n = read(in_, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      in_open_ = false;
      return false;
    }
    for (ssize_t i = 0; i < n && backlog_.size() < kMostBacklog; ++i) {
      backlog_.push_back({buffer[i], now});
    }
    return true;
  }

  // Moves bytes onto the link at its rate and writes those that have crossed it.
  void Move(Clock::time_point now) {
    credit_ =
        std::min(credit_ + bytes_per_second_ * std::chrono::duration<double>(now - last_).count(),
                 bytes_per_second_ / 100);
    last_ = now;
    while (credit_ >= 1 && !backlog_.empty()) {
      on_link_.push_back({backlog_.front().byte, backlog_.front().read_at, now + latency_});
      backlog_.pop_front();
      credit_ -= 1;
    }
    std::string due;
    std::size_t count = 0;
    while (count < on_link_.size() && on_link_[count].due <= now) due += on_link_[count++].byte;
    if (due.empty() || out_ < 0) return;
    const ssize_t n = write(out_, due.data(), due.size());
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      out_ = -1;  // the far side has gone
      return;
    }
    for (ssize_t i = 0; i < std::max<ssize_t>(n, 0); ++i) {
      if (now - on_link_.front().read_at > worst_delay_) {
        worst_delay_ = now - on_link_.front().read_at;
        worst_at_ = now;
      }
      on_link_.pop_front();
      ++bytes_;
    }
  }

  bool Drained() const { return backlog_.empty() && on_link_.empty(); }
  bool in_open() const { return in_open_; }
  int in() const { return in_; }
  int out() const { return out_; }
  Clock::duration worst_delay() const { return worst_delay_; }
  Clock::time_point worst_at() const { return worst_at_; }
  unsigned long long bytes() const { return bytes_; }

 private:
  struct Held {
    char byte;
    Clock::time_point read_at;
  };
  struct Crossing {
    char byte;
    Clock::time_point read_at;
    Clock::time_point due;
  };
  int in_;
  int out_;
  double bytes_per_second_;
  Clock::duration latency_;
  bool in_open_ = true;
  double credit_ = 0;
  Clock::time_point last_ = Clock::now();
  std::deque<Held> backlog_;
  std::deque<Crossing> on_link_;
  Clock::duration worst_delay_{};
  Clock::time_point worst_at_{};
  unsigned long long bytes_ = 0;
};

void Report(const char* path, const Direction& back, Clock::time_point start) {
  const std::string temporary = std::string(path) + ".new";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return;
  std::fprintf(file, "%.3f %llu %.3f\n", std::chrono::duration<double>(back.worst_delay()).count(),
               back.bytes(), std::chrono::duration<double>(back.worst_at() - start).count());
  std::fclose(file);
  std::rename(temporary.c_str(), path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: throttle_relay PORT BYTES_PER_SECOND LATENCY_MS REPORT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double rate = std::atof(argv[2]);
  const auto latency = std::chrono::milliseconds(std::atoi(argv[3]));
  const char* report = argv[4];
  if (port <= 0 || port > 65535 || rate <= 0 || latency.count() < 0) {
    std::fprintf(stderr, "throttle_relay: a port, a rate and a latency are needed\n");
    return 2;
  }
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("throttle_relay: connect");
    return 1;
  }
  signal(SIGHUP, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  for (const int fd : {0, 1, server}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  Direction out(0, server, rate, latency);   // the client's bytes to the server
  Direction back(server, 1, rate, latency);  // the server's bytes to the client
  const auto start = Clock::now();
  auto reported = start;
  bool told_end = false;
  while (g_stop == 0) {
    pollfd fds[2] = {{out.in_open() ? out.in() : -1, POLLIN, 0},
                     {back.in_open() ? back.in() : -1, POLLIN, 0}};
    poll(fds, 2, 1);
    const auto now = Clock::now();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) out.Read(now);
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) back.Read(now);
    out.Move(now);
    back.Move(now);
    // The client's input ended: the server is told once all of it has crossed.
    if (!told_end && !out.in_open() && out.Drained()) {
      shutdown(server, SHUT_WR);
      told_end = true;
    }
    if ((!back.in_open() && back.Drained()) || back.out() < 0) break;
    if (now - reported >= std::chrono::milliseconds(500)) {
      Report(report, back, start);
      reported = now;
    }
  }
  Report(report, back, start);
  return 0;
}
