// The telnet caller against a scripted server on the other end of a socket pair: SyncTERM's
// own opening, its answers to the server's requests, the keys as each client sends them, and a
// program's hang-up.
#include "tests/harness/telnet_caller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int TimeoutMs = 5000;

std::string Iac(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The server's end: what it reads, with a time limit.
struct ScriptedServer {
  int fd = -1;
  std::string received;
  ~ScriptedServer() {
    if (fd >= 0) close(fd);
  }
  void Send(std::string_view bytes) const {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads while the caller is pumped until `received` holds `expected` (or time runs out).
  bool Await(TelnetCaller& caller, std::string_view expected) {
    return caller.WaitUntil(
        [&] {
          char buf[4096];
          pollfd p{fd, POLLIN, 0};
          while (poll(&p, 1, 0) == 1) {
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) break;
            received.append(buf, static_cast<std::size_t>(r));
          }
          return received.find(expected) != std::string::npos;
        },
        TimeoutMs);
  }
};

bool Call(TelnetCaller& caller, ScriptedServer& server, const CallerProfile& profile) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  server.fd = pair[1];
  return caller.Connect(pair[0], profile);
}

TEST(TelnetCaller, SyncTermOpensAnswersTheServerAndSendsItsKeys) {
  TelnetCaller caller;
  ScriptedServer server;
  ASSERT_TRUE(Call(caller, server, SyncTermCaller));
  const std::string opening =
      Iac({255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 253, 0, 255, 253, 1});
  ASSERT_TRUE(server.Await(caller, opening));
  EXPECT_EQ(server.received.rfind(opening, 0), 0u) << "SyncTERM speaks first";

  server.received.clear();
  // The server agrees, asks for the size and the terminal type.
  server.Send(Iac({255, 251, 1,   255, 251, 3,   255, 253, 3,   255, 251, 0,   255, 253,
                   0,   255, 253, 31,  255, 253, 24,  255, 250, 24,  1,   255, 240}));
  ASSERT_TRUE(server.Await(caller, Iac({255, 250, 24, 0}) + "syncterm" + Iac({255, 240})));
  EXPECT_NE(server.received.find(Iac({255, 251, 31, 255, 250, 31, 0, 80, 0, 25, 255, 240})),
            std::string::npos);
  EXPECT_EQ(caller.TerminalTypeRequests(), 1);
  EXPECT_TRUE(caller.ProgramSent(TELNET_DO, TELNET_TELOPT_NAWS));
  EXPECT_FALSE(caller.ProgramSent(TELNET_DONT, TELNET_TELOPT_NAWS));
  EXPECT_TRUE(caller.SendsBinary());

  server.received.clear();
  caller.Type("Q\x7f\x1b[2~\u00E9\r");
  ASSERT_TRUE(server.Await(caller, "Q\x08\x1b[@\x82\r"));

  // Data with a doubled IAC is one byte 0xFF (a blank in code page 437), then a glyph.
  server.Send("\xff\xff\x1e");
  ASSERT_TRUE(caller.WaitUntil([&] { return caller.RowText(1) == "\u00A0\u25B2"; }, TimeoutMs))
      << caller.RowText(1);
  EXPECT_TRUE(caller.Faults().empty());
}

struct EnterCase {
  const char* name;
  const CallerProfile* profile;
  std::string_view enter;  // what the caller sends for Enter once the server offered everything
};

void PrintTo(const EnterCase& c, std::ostream* os) {
  *os << c.name;
}

const EnterCase EnterCases[] = {
    {"SyncTerm", &SyncTermCaller, "\r"},
    {"AnsiBbs", &AnsiBbsCaller, "\r\n"},
    {"Xterm", &XtermCaller, "\r"},
    {"NoNawsNoTtype", &DumbTelnetCaller, {"\r\0", 2}},
};

class CallerEnter : public ::testing::TestWithParam<EnterCase> {};

TEST_P(CallerEnter, AfterTheServersOffers) {
  TelnetCaller caller;
  ScriptedServer server;
  ASSERT_TRUE(Call(caller, server, *GetParam().profile));
  // The offers, then a byte of data that shows once they are all taken.
  server.Send(
      Iac({255, 251, 1, 255, 251, 3, 255, 253, 31, 255, 253, 24, 255, 251, 0, 255, 253, 0}) + "!");
  ASSERT_TRUE(caller.WaitForText("!", TimeoutMs));
  server.received.clear();
  caller.Type("a\r");
  ASSERT_TRUE(server.Await(caller, "a" + std::string(GetParam().enter)));
  EXPECT_EQ(server.received.substr(server.received.find('a')), "a" + std::string(GetParam().enter));
}

INSTANTIATE_TEST_SUITE_P(Table, CallerEnter, ::testing::ValuesIn(EnterCases),
                         [](const ::testing::TestParamInfo<EnterCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TelnetCaller, ProgramHangingUpIsSeen) {
  TelnetCaller caller;
  ScriptedServer server;
  ASSERT_TRUE(Call(caller, server, XtermCaller));
  server.Send("bye");
  close(server.fd);
  server.fd = -1;
  ASSERT_TRUE(caller.WaitForExit(TimeoutMs));
  EXPECT_TRUE(caller.HungUpByProgram());
  EXPECT_EQ(caller.RowText(1), "bye");
}

}  // namespace
