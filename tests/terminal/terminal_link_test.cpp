// Output to a terminal that reads nothing for a while: the link never blocks and keeps at most
// one frame; the back end goes on taking states, and once the terminal reads again it shows the
// latest state exactly, the states in between never sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "terminal/frame.h"
#include "terminal/link.h"
#include "tests/support/pty.h"
#include "tests/terminal/backend_on_pty.h"
#include "tests/terminal/console_states.h"
#include "tests/terminal/shown_check.h"

namespace {

// A screen of 4000 cells in changing colours: a frame of some 100 KiB, far more than a
// pseudo-terminal (some 18 KiB here) or the pipe below takes unread.
ScreenState ManyColouredScreen() {
  ScreenState s = PageOneScreen();
  for (int r = 1; r <= MaxScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      s.cells[CellOffset(c, r)] = static_cast<std::uint8_t>(0xB0 + (c + r) % 48);
      s.cells[CellOffset(c, r) + 1] = static_cast<std::uint8_t>((c * 7 + r * 13) & 0x7F);
    }
  }
  return s;
}

// Where the link writes and the test reads.
struct Channel {
  int writeFd = -1;
  int readFd = -1;
  ~Channel() {
    if (writeFd >= 0) close(writeFd);
    if (readFd >= 0) close(readFd);
  }
};

void OpenPtyChannel(Channel& ch) {
  Pty pty;
  ASSERT_TRUE(OpenPty(25, 80, pty));
  ch.readFd = pty.master;
  ch.writeFd = open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(ch.writeFd, 0);
  termios t{};
  tcgetattr(ch.writeFd, &t);
  cfmakeraw(&t);
  tcsetattr(ch.writeFd, TCSANOW, &t);
}

void OpenPipe(Channel& ch) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ch.readFd = fds[0];
  ch.writeFd = fds[1];
  fcntl(ch.writeFd, F_SETPIPE_SZ, 4096);
}

// A write that blocks would hang the test: SIGALRM ends it instead.
struct Watchdog {
  Watchdog() { alarm(30); }
  ~Watchdog() { alarm(0); }
};

// Reads what has arrived, waiting for something for up to 5 s; false when nothing came.
bool ReadArrived(int fd, std::string& into) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return false;
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool NonBlocking(int fd) {
  return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

struct StalledChannel {
  const char* name;
  void (*open)(Channel&);
  bool reopened;  // the link writes through its own opening of the terminal
};

void PrintTo(const StalledChannel& c, std::ostream* os) {
  *os << c.name;
}

const StalledChannel StalledChannels[] = {
    {"pseudo_terminal", OpenPtyChannel, true},
    {"pipe", OpenPipe, false},
};

class StalledLink : public ::testing::TestWithParam<StalledChannel> {};

TEST_P(StalledLink, KeepsAFrameItCannotSendAndSendsItWhenRead) {
  Watchdog watchdog;
  Channel ch;
  ASSERT_NO_FATAL_FAILURE(GetParam().open(ch));
  auto link = std::make_unique<OutputLink>();
  link->Open(ch.writeFd);
  EXPECT_EQ(link->Fd() != ch.writeFd, GetParam().reopened);
  EXPECT_TRUE(NonBlocking(link->Fd()));
  // Writing through a second opening leaves the shell's descriptor as it was.
  EXPECT_EQ(NonBlocking(ch.writeFd), !GetParam().reopened);

  ShownScreen shown = NothingShown();
  FrameView view;
  const std::span<char> space = link->Space();
  ASSERT_EQ(space.size(), OutputLink::BufferBytes);
  const std::size_t n = BuildFrame(ManyColouredScreen(), view, shown, space);
  ASSERT_GT(n, 96u * 1024);
  const std::string frame(space.data(), n);

  EXPECT_EQ(link->Commit(n), LinkStatus::Pending);  // returns at once: nothing reads
  EXPECT_FALSE(link->Idle());
  EXPECT_LT(link->BytesSent(), n);
  EXPECT_EQ(link->PendingBytes(), n - link->BytesSent());
  EXPECT_EQ(link->Flush(), LinkStatus::Pending);
  EXPECT_FALSE(link->Idle());

  // The reader reads again: the link sends the rest as the channel takes it.
  std::string received;
  LinkStatus status = LinkStatus::Pending;
  while (status == LinkStatus::Pending) {
    ASSERT_TRUE(ReadArrived(ch.readFd, received)) << received.size() << " of " << n << " bytes";
    status = link->Flush();
  }
  EXPECT_EQ(status, LinkStatus::Done);
  EXPECT_TRUE(link->Idle());
  EXPECT_EQ(link->BytesSent(), n);
  while (received.size() < n) ASSERT_TRUE(ReadArrived(ch.readFd, received));
  EXPECT_EQ(received.size(), n);
  EXPECT_TRUE(received == frame) << "the frame arrived changed";
  link->Close();
  EXPECT_FALSE(NonBlocking(ch.writeFd));
}

INSTANTIATE_TEST_SUITE_P(Channel, StalledLink, ::testing::ValuesIn(StalledChannels),
                         [](const auto& info) { return std::string(info.param.name); });

// The back end on a terminal that reads nothing while a whole session on page I is presented
// (every fade step resends the page in 24-bit colour): every Present returns, and once the
// terminal reads again it shows the last state exactly, having been sent a small part of what
// the frames of every state take.
TEST(StalledReader, SeesTheLatestStateExactlyAndTheStatesBetweenAreSkipped) {
  Watchdog watchdog;
  const std::vector<ScriptedState> session = PageOneSession();
  BackendOnPty pty(MaxScreenRows);
  ASSERT_TRUE(pty.Open());
  ASSERT_EQ(pty.Backend().Mode(), ColourMode::Direct);
  pty.Present(session.front().state);
  ASSERT_TRUE(pty.Drain());
  FrameView view;
  ASSERT_TRUE(ShowsState(pty.Terminal(), session.front().state, view));

  const std::uint64_t before = pty.Backend().BytesSent();
  for (const ScriptedState& s : session) pty.Present(s.state);
  ASSERT_TRUE(pty.Drain());
  const std::uint64_t sent = pty.Backend().BytesSent() - before;
  EXPECT_TRUE(ShowsState(pty.Terminal(), session.back().state, view));

  // What a terminal that keeps up is sent: a frame for every state.
  ShownScreen shown = NothingShown();
  std::vector<char> buffer(FrameBufferBytes);
  BuildFrame(session.front().state, view, shown, buffer);
  std::uint64_t everyFrame = 0;
  for (const ScriptedState& s : session) everyFrame += BuildFrame(s.state, view, shown, buffer);
  EXPECT_LT(sent * 10, everyFrame) << sent << " bytes sent; every frame would take " << everyFrame;
}

}  // namespace
