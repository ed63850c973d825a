// A connection allocates nothing after Start (libtelnet's own buffers aside, which come from
// malloc): the global operator new counts while the connection works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "door/telnet.h"
#include "tests/allocation/counting_allocator.h"
#include "tests/door/telnet_peer.h"

namespace door_test {
namespace {

TEST(TelnetNoAllocation, AConnectionAllocatesNothingAfterStart) {
  // A whole session from the client, hostile parts included.
  std::string in = Verb(Will, Sga) + Verb(Do, Sga) + Verb(Will, Binary) + Verb(Do, Binary) +
                   Verb(Do, Echo) + Verb(Will, Naws) + SizeReport(80, 25) + Verb(Will, Ttype) +
                   TypeAnswer("SyncTERM") + "keys\r\n\xff\xff\r" + std::string(1, '\0');
  in += TypeAnswer(std::string(20000, 'x')) + Subnegotiation(TELNET_TELOPT_COMPRESS2, "");
  in += Repeat(Verb(Dont, Echo) + Verb(Do, Echo), 1000) + SizeReport(132, 50) + "more";
  // The input has turned BINARY on by the time this is encoded, so CR and LF pass unchanged and
  // only the 0xff grows: 10 bytes become 11.
  const std::string out = "frame \xff\r\n\r";
  std::vector<std::uint8_t> data(in.size());
  std::vector<char> wire(2 * out.size());

  TelnetConnection conn;
  ASSERT_TRUE(conn.Start(true));
  // Counting starts once the buffers above exist and stops before the checks, whose own strings
  // could be counted too.
  StartCountingAllocations();
  std::size_t dataBytes = 0;
  std::size_t replyBytes = 0;
  for (std::size_t at = 0; at < in.size(); at += 512) {
    const std::size_t n = std::min<std::size_t>(512, in.size() - at);
    // Each read writes behind the data of the reads before it; the buffer is as long as the whole
    // input, which the data must not outgrow.
    dataBytes += conn.Receive(std::span(reinterpret_cast<const std::uint8_t*>(in.data() + at), n),
                              std::span(data).subspan(dataBytes));
    // Only the size is taken, since copying the replies into a string could itself allocate.
    replyBytes += conn.TakeReplies().size();
  }
  const std::size_t wireBytes = conn.Encode(out, wire);
  const unsigned changes = conn.TakeChanges();
  const bool settled = conn.Settled();
  const std::size_t allocations = StopCountingAllocations();

  EXPECT_EQ(allocations, 0u);
  // CR LF gives one CR, the doubled 0xff one byte and CR NUL one CR; the options, reports and echo
  // flood around them add no data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), dataBytes), "keys\r\xff\rmore");
  EXPECT_GT(replyBytes, 0u);
  EXPECT_EQ(wireBytes, out.size() + 1);  // IAC doubled, binary: CR stays
  EXPECT_EQ(changes, TelnetConnection::SizeChanged | TelnetConnection::TypeChanged);
  EXPECT_TRUE(settled);
  // The first answer stays; the 20000-byte one after it changes nothing.
  EXPECT_EQ(conn.TerminalType(), "syncterm");
  EXPECT_EQ(conn.Columns(), 132);
}

}  // namespace
}  // namespace door_test
