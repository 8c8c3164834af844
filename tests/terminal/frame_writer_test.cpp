// The frame writer on a non-blocking pipe of one page, which fills at once: partial writes,
// the rest going out as the pipe drains, and what is counted.

#include "platform/terminal/frame_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;

// Lends the writer a real pipe but keeps owning both ends, so each test declares the pipe before
// the writer and the descriptor outlives it. Both ends are non-blocking, which lets Take and Fill
// stop at an empty or a full pipe instead of hanging.
class SmallPipe {
 public:
  SmallPipe() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    // The smallest a pipe can be: one page.
    fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    // The kernel may round the size up, so the capacity is read back and the tests count in it,
    // not in 4096.
    capacity_ = static_cast<std::size_t>(fcntl(fds_[1], F_GETPIPE_SZ));
  }
  ~SmallPipe() {
    CloseReader();
    close(fds_[1]);
  }
  int writer() const { return fds_[1]; }
  std::size_t capacity() const { return capacity_; }
  // Everything in the pipe now.
  std::string Take() {
    std::string out;
    char buffer[8192];
    // An empty pipe makes read fail with EAGAIN, and that ends the loop.
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Meant for an empty pipe: the first write takes a whole capacity and the next fails with
  // EAGAIN. A write no longer than PIPE_BUF goes in whole or not at all, so a partly filled
  // one-page pipe could keep some room.
  void Fill() {
    const std::string block(capacity_, 'f');
    while (write(fds_[1], block.data(), block.size()) > 0) {
    }
  }
  void CloseReader() {
    if (fds_[0] >= 0) close(fds_[0]);
    // Marks the end as closed, so the destructor does not close the same number twice.
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  std::size_t capacity_ = 0;
};

std::string Pattern(std::size_t length) {
  std::string bytes(length, ' ');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

TEST(FrameWriter, AFrameLargerThanThePipeGoesOutAsItDrainsAndIsDrawnOnceAllIsOut) {
  SmallPipe pipe;
  FrameWriter writer(pipe.writer());
  // With a one-page pipe this is 9192 bytes, which go out as 4096, 4096 and 1000.
  const std::string sent = Pattern(pipe.capacity() * 2 + 1000);
  std::string frame = sent;
  writer.SendFrame(frame);
  EXPECT_TRUE(frame.empty()) << "taken, not copied";

  EXPECT_EQ(writer.WriteSome(), Flush::Waiting);
  EXPECT_EQ(writer.counters(), (DisplayCounters{0, 0, pipe.capacity()})) << "a partial write";
  // The frame is still under way at both frame times, so each counts one skipped.
  writer.FrameTimePassed();
  writer.FrameTimePassed();
  EXPECT_EQ(writer.counters().frames_skipped, 2u);

  std::string received;
  Flush flush = Flush::Waiting;
  // A one-page pipe needs two rounds; the limit of ten makes a writer that never finishes fail the
  // test rather than hang it.
  for (int round = 0; round < 10 && flush == Flush::Waiting; ++round) {
    EXPECT_EQ(writer.counters().frames_drawn, 0u) << "not drawn while some is still to go";
    received += pipe.Take();
    flush = writer.WriteSome();
  }
  EXPECT_EQ(flush, Flush::Done);
  EXPECT_FALSE(writer.busy());
  // Done means the last bytes are in the pipe, not that they have been read.
  received += pipe.Take();
  EXPECT_EQ(received, sent);
  EXPECT_EQ(writer.counters(), (DisplayCounters{1, 2, sent.size()}));
}

TEST(FrameWriter, ControlBytesAreNotFramesButJoinAFrameUnderWay) {
  SmallPipe pipe;
  FrameWriter writer(pipe.writer());
  pipe.Fill();
  writer.Send("control");
  EXPECT_EQ(writer.WriteSome(), Flush::Waiting);
  writer.FrameTimePassed();
  EXPECT_EQ(writer.counters().frames_skipped, 0u) << "no frame was held up";
  // Throws the filler away, so the next Take returns only what the writer sent.
  pipe.Take();
  EXPECT_EQ(writer.WriteSome(), Flush::Done);
  EXPECT_EQ(pipe.Take(), "control");
  EXPECT_EQ(writer.counters(), (DisplayCounters{0, 0, 7}));
  writer.FrameTimePassed();
  EXPECT_EQ(writer.counters().frames_skipped, 0u) << "nothing under way";

  pipe.Fill();
  std::string frame = "frame";
  writer.SendFrame(frame);
  writer.Send("+more");
  EXPECT_EQ(writer.WriteSome(), Flush::Waiting);
  pipe.Take();
  EXPECT_EQ(writer.WriteSome(), Flush::Done);
  EXPECT_EQ(pipe.Take(), "frame+more");
  // The 7 bytes of "control" and the 10 of "frame+more" make 17.
  EXPECT_EQ(writer.counters(), (DisplayCounters{1, 0, 17}));
}

TEST(FrameWriter, AClosedReaderMarksTheOutputBroken) {
  // SIGPIPE would end the test; the writer sees EPIPE, as it sees EIO from a hung-up terminal.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // The signal's disposition belongs to the whole process, so the old one is kept and put back for
  // the tests that follow.
  struct sigaction before {};
  sigaction(SIGPIPE, &ignore, &before);
  SmallPipe pipe;
  FrameWriter writer(pipe.writer());
  pipe.CloseReader();
  std::string frame = Pattern(100);
  writer.SendFrame(frame);
  EXPECT_EQ(writer.WriteSome(), Flush::Done) << "nothing more will go out";
  EXPECT_TRUE(writer.broken());
  EXPECT_FALSE(writer.busy());
  writer.Send("after");
  frame = "after";
  writer.SendFrame(frame);
  EXPECT_FALSE(writer.busy()) << "nothing is kept for a terminal that has gone";
  EXPECT_EQ(writer.counters(), (DisplayCounters{0, 0, 0}));
  sigaction(SIGPIPE, &before, nullptr);
}

TEST(FrameWriter, DrainWaitsForTheReaderButNotBeyondItsLimit) {
  SmallPipe pipe;
  FrameWriter writer(pipe.writer());
  const std::string sent = Pattern(pipe.capacity() * 3);
  std::string frame = sent;
  writer.SendFrame(frame);
  EXPECT_EQ(writer.Drain(20ms), Flush::Waiting) << "no one reads";
  EXPECT_TRUE(writer.busy());

  std::string received = pipe.Take();
  std::atomic<bool> draining = true;
  // Only this thread touches the received string until the join, so the string needs no lock; the
  // flag is shared and therefore atomic.
  std::thread reader([&] {
    while (draining) {
      received += pipe.Take();
      std::this_thread::sleep_for(1ms);
    }
  });
  const Flush flush = writer.Drain(5s);
  draining = false;
  reader.join();
  // The reader may see the flag fall before its last read, so what is left in the pipe is taken
  // here.
  received += pipe.Take();
  EXPECT_EQ(flush, Flush::Done);
  EXPECT_EQ(received, sent);
  EXPECT_EQ(writer.counters().frames_drawn, 1u);

  // What a drain leaves behind can be dropped: it is not drawn.
  pipe.Fill();
  frame = "dropped";
  writer.SendFrame(frame);
  EXPECT_EQ(writer.Drain(0ms), Flush::Waiting);
  writer.Discard();
  EXPECT_FALSE(writer.busy());
  // With the filler gone there is room again, so bytes that survived the Discard would show up in
  // the next Take.
  pipe.Take();
  EXPECT_EQ(writer.WriteSome(), Flush::Done);
  EXPECT_EQ(pipe.Take(), "");
  EXPECT_EQ(writer.counters().frames_drawn, 1u);
}

}  // namespace
}  // namespace platform::terminal
