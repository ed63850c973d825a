/*
 * Tests TelnetConnection through its public calls: negotiation, decoding, encoding, terminal
 * names, change reports and malformed input. Each parameterized test takes a case struct that
 * holds the input and the expected outcome, so a new situation is a new row. Negotiation runs in
 * two stages: Exchange passes bytes between the connection and a Peer until both are quiet, then
 * the later bytes go straight to the connection, with replies drained after each read. HostileTest
 * starts from the same kind of opening but leaves the type request open, then bounds data, replies
 * and heap while the input is read.
 */
#include "door/telnet.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/door/telnet_peer.h"

namespace door_test {
namespace {

const std::string Ok = "ok";
// Joined to other text with +, because a hex escape takes in every hex digit after it: "\xffb"
// would be one escape, not 0xff and b.
const std::string Ff(1, static_cast<char>(Iac));

// Test cases print as their names.
template <typename Case>
requires requires(const Case& c) {
  std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// How each side's first words meet.
enum class Order {
  PeerFirst,  // the peer's opening is read before we Start
  Crossing,   // both open at once: each reads the other's opening before answering
  OursFirst,  // the peer answers our offers, then opens
};

struct NegotiationCase {
  const char* name;
  PeerPolicy peer;
  Order order = Order::Crossing;
  bool negotiate = true;
  // After the opening exchange.
  int verbsFromUs = 7;  // each of our offers once, or each answer once
  bool settled = true;
  bool binaryIn = true;
  bool binaryOut = true;
  int columns = 80;  // 0: no size known
  int rows = 25;
  std::string_view type = "syncterm";  // empty: unknown
  // Bytes the peer sends once settled, in reads of FloodChunkBytes, and what we answer to them
  // all (when checkLaterReplies).
  std::string later{};
  bool checkLaterReplies = false;
  std::string laterReplies{};
};

// Not a multiple of three, so a long run of verbs gets split between reads: 4096 bytes hold 1365
// whole verbs and one byte of the next.
constexpr std::size_t FloodChunkBytes = 4096;

std::string SyncTermOpening() {
  return Verb(Will, Sga) + Verb(Do, Sga) + Verb(Will, Binary) + Verb(Do, Binary) + Verb(Do, Echo);
}

std::string EveryRequest() {
  std::string bytes;
  // The two requests come before the two refusals, so each option ends off on both sides. In all
  // this is 256 * 4 verbs, 3072 bytes.
  for (int option = 0; option < 256; ++option) {
    for (const unsigned char verb : {Do, Will, Dont, Wont}) {
      bytes += Verb(verb, static_cast<unsigned char>(option));
    }
  }
  return bytes;
}

std::vector<NegotiationCase> NegotiationCases() {
  std::vector<NegotiationCase> cases;
  auto add = [&](NegotiationCase c) { cases.push_back(std::move(c)); };
  add({.name = "SyncTermOpensBeforeWeStart", .peer = SyncTermPeer(), .order = Order::PeerFirst});
  add({.name = "SyncTermOpeningCrossesOurOffers", .peer = SyncTermPeer()});
  add({.name = "SyncTermAnswersOurOffersBeforeItsOpening",
       .peer = SyncTermPeer(),
       .order = Order::OursFirst});
  add({.name = "SyncTermRepeatingItsOpeningBlindlyGetsNoAnswer",
       .peer = SyncTermPeer(),
       .later = SyncTermOpening(),
       .checkLaterReplies = true});
  add({.name = "PlainClientWithoutBinary",
       .peer = PlainPeer(),
       .binaryIn = false,
       .binaryOut = false,
       .columns = 132,
       .rows = 43,
       .type = "xterm-256color"});
  add({.name = "ClientRefusingEverythingWithDontAndWont",
       .peer = RefusingPeer(),
       .binaryIn = false,
       .binaryOut = false,
       .columns = 0,
       .rows = 0,
       .type = ""});
  // Without offers we send just the answers to the peer's five opening verbs. BINARY still goes on
  // both ways, but nothing asks for NAWS or TTYPE, so size and type stay unknown and nothing is
  // waited for.
  add({.name = "BoardNegotiatedAlreadyWeOnlyAnswer",
       .peer = SyncTermPeer(),
       .negotiate = false,
       .verbsFromUs = 5,
       .columns = 0,
       .rows = 0,
       .type = ""});
  {
    PeerPolicy silent = SyncTermPeer();
    silent.silent = true;
    add({.name = "SilentClientLeavesUsUnsettled",
         .peer = silent,
         .settled = false,
         .binaryIn = false,
         .binaryOut = false,
         .columns = 0,
         .rows = 0,
         .type = ""});
  }
  {
    PeerPolicy noType = SyncTermPeer();
    // An empty type makes the peer agree to TTYPE and then leave our SEND unanswered; its size
    // still arrives.
    noType.type.clear();
    add({.name = "UnansweredTypeRequestLeavesUsUnsettled",
         .peer = noType,
         .settled = false,
         .type = ""});
  }
  {
    PeerPolicy noSize = SyncTermPeer();
    noSize.sendsSize = false;
    add({.name = "AgreedNawsWithoutASizeLeavesUsUnsettled",
         .peer = noSize,
         .settled = false,
         .columns = 0,
         .rows = 0});
  }
  // The first DONT and WONT turn BINARY off and get one answer each; the second pair finds it off
  // already and gets none. binaryIn and binaryOut give the state after these bytes.
  add({.name = "ClientTurningBinaryOffIsAnsweredOnce",
       .peer = SyncTermPeer(),
       .binaryIn = false,
       .binaryOut = false,
       .later = Repeat(Verb(Dont, Binary) + Verb(Wont, Binary), 2),
       .checkLaterReplies = true,
       .laterReplies = Verb(Wont, Binary) + Verb(Dont, Binary)});
  // Withdrawing the options doesn't erase what they brought: 80x25 and syncterm are still
  // expected.
  add({.name = "ClientWithdrawingTtypeAndNawsIsAnsweredOnce",
       .peer = SyncTermPeer(),
       .later = Repeat(Verb(Wont, Ttype) + Verb(Wont, Naws), 3),
       .checkLaterReplies = true,
       .laterReplies = Verb(Dont, Ttype) + Verb(Dont, Naws)});
  add({.name = "FlipFlopFloodOfOurEcho",
       .peer = SyncTermPeer(),
       .later = Repeat(Verb(Dont, Echo) + Verb(Do, Echo), 5000)});
  // Each WILL offers TTYPE anew, but the type is known by then; the test allows one SEND over the
  // opening and the flood together.
  add({.name = "FlipFlopFloodOfTheirTtypeAsksTheTypeOnlyOnce",
       .peer = SyncTermPeer(),
       .later = Repeat(Verb(Wont, Ttype) + Verb(Will, Ttype), 5000)});
  add({.name = "FlipFlopFloodOfBinary",
       .peer = SyncTermPeer(),
       .later = Repeat(
           Verb(Wont, Binary) + Verb(Dont, Binary) + Verb(Will, Binary) + Verb(Do, Binary), 3000)});
  add({.name = "RepeatedRequestForAnUnsupportedOption",
       .peer = SyncTermPeer(),
       .later = Repeat(Verb(Do, Linemode), 10000)});
  // Ends with DONT and WONT for every option: BINARY goes off, TTYPE and NAWS are withdrawn.
  add({.name = "RequestsForEveryOption",
       .peer = SyncTermPeer(),
       .binaryIn = false,
       .binaryOut = false,
       .later = EveryRequest()});
  return cases;
}

class NegotiationTest : public testing::TestWithParam<NegotiationCase> {};

TEST_P(NegotiationTest, SettlesWithoutLoopsAndBoundedReplies) {
  const NegotiationCase& c = GetParam();
  TelnetConnection conn;
  Peer peer(c.peer);
  std::string data;
  // With PeerFirst the connection reads verbs before Start; with Crossing both openings wait in
  // their buffers until Exchange; with OursFirst the peer has already answered our offers when it
  // opens.
  switch (c.order) {
    case Order::PeerFirst:
      peer.Open();
      data += ReceiveAll(conn, peer.TakeOutput());
      ASSERT_TRUE(conn.Start(c.negotiate));
      break;
    case Order::Crossing:
      ASSERT_TRUE(conn.Start(c.negotiate));
      peer.Open();
      break;
    case Order::OursFirst:
      ASSERT_TRUE(conn.Start(c.negotiate));
      peer.Receive(conn.TakeReplies());
      peer.Open();
      break;
  }
  // A loop would return MaxRounds + 1. Only commands have been passed, so no data may come out
  // either.
  EXPECT_LT(Exchange(conn, peer, data), MaxRounds);
  EXPECT_EQ(data, "");

  // Neither side ever says two things about one side of one option.
  for (int option = 0; option < 256; ++option) {
    const auto o = static_cast<unsigned char>(option);
    EXPECT_LE(peer.fromUs.SenderSide(o), 1) << option;
    EXPECT_LE(peer.fromUs.ReceiverSide(o), 1) << option;
    EXPECT_LE(peer.fromPeer.SenderSide(o), 1) << option;
    EXPECT_LE(peer.fromPeer.ReceiverSide(o), 1) << option;
  }
  EXPECT_EQ(peer.fromUs.AllVerbs(), c.verbsFromUs);
  EXPECT_LE(peer.fromUs.TypeRequests(), 1);

  std::string laterReplies;
  for (std::size_t at = 0; at < c.later.size(); at += FloodChunkBytes) {
    // These bytes bypass the peer: its libtelnet sees neither them nor our answers, so it can't
    // add verbs of its own.
    EXPECT_EQ(ReceiveAll(conn, std::string_view(c.later).substr(at, FloodChunkBytes)), "");
    const std::string_view replies = conn.TakeReplies();
    EXPECT_LE(replies.size(), TelnetConnection::MaxReplyBytes);
    // A TTYPE SEND is six bytes, so it would pass here too; the TypeRequests check below is what
    // catches a repeated one.
    EXPECT_EQ(replies.size() % 3, 0u);  // whole verbs only
    laterReplies += replies;
  }
  // At most one answer per verb received: a flood is never amplified.
  EXPECT_LE(laterReplies.size(), c.later.size());
  if (c.checkLaterReplies) {
    EXPECT_EQ(laterReplies, c.laterReplies);
  }
  peer.fromUs.Feed(laterReplies);
  EXPECT_LE(peer.fromUs.TypeRequests(), 1);

  // Read after the later bytes, so a case's expected state is the final one, not the one right
  // after the opening.
  EXPECT_EQ(conn.Settled(), c.settled);
  EXPECT_EQ(conn.BinaryIn(), c.binaryIn);
  EXPECT_EQ(conn.BinaryOut(), c.binaryOut);
  EXPECT_EQ(conn.SizeKnown(), c.columns != 0);
  EXPECT_EQ(conn.Columns(), c.columns);
  EXPECT_EQ(conn.Rows(), c.rows);
  EXPECT_EQ(conn.TypeKnown(), !c.type.empty());
  EXPECT_EQ(conn.TerminalType(), c.type);
  EXPECT_EQ(ReceiveAll(conn, Ok), Ok);
}

// googletest builds test names from these, so a case's name must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NegotiationTest, testing::ValuesIn(NegotiationCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetOffers, GoOutInOrderOnceAndNotAgainOnASecondStart) {
  TelnetConnection conn;
  ASSERT_TRUE(conn.Start(true));
  const std::string offers = Verb(Will, Echo) + Verb(Will, Sga) + Verb(Do, Sga) + Verb(Do, Naws) +
                             Verb(Do, Ttype) + Verb(Will, Binary) + Verb(Do, Binary);
  EXPECT_EQ(conn.TakeReplies(), offers);
  EXPECT_FALSE(conn.Settled());
  ASSERT_TRUE(conn.Start(true));
  EXPECT_EQ(conn.TakeReplies(), "");
}

TEST(TelnetOffers, WithoutNegotiatingNothingGoesOutButRequestsAreAnswered) {
  TelnetConnection conn;
  ASSERT_TRUE(conn.Start(false));
  EXPECT_EQ(conn.TakeReplies(), "");
  EXPECT_TRUE(conn.Settled());
  EXPECT_EQ(ReceiveAll(conn, Verb(Do, Echo) + Verb(Do, Linemode) + Verb(Will, Echo)), "");
  // Answers come in the order of the requests. We agree to echo ourselves, refuse LINEMODE and
  // don't let the client echo.
  EXPECT_EQ(conn.TakeReplies(), Verb(Will, Echo) + Verb(Wont, Linemode) + Verb(Dont, Echo));
}

// A data case: the peer's bytes, in the reads they arrive in, and the data they carry.
struct DataCase {
  const char* name;
  std::vector<std::string> reads;
  std::string data;
};

std::vector<DataCase> DataCases() {
  const std::string nop = Command(TELNET_NOP);
  // Text with a NUL needs an explicit length, or the string would end there. In CrCrLfIsTwoCrs the
  // first CR stands alone and the second joins the LF, giving two. The split size report is cut
  // after four bytes: IAC, SB, NAWS and the first size byte. In CommandSplitAcrossReads, 0xff and
  // 0xf1 are the two halves of a NOP.
  return {
      {"IacIacIsOneDataByte", {"a" + Command(Iac) + "b"}, "a" + Ff + "b"},
      {"CrNulIsOneCr", {std::string("a\r\0b", 4)}, "a\rb"},
      {"CrLfIsOneCr", {"a\r\nb"}, "a\rb"},
      {"LoneCrStaysCr", {"a\rb"}, "a\rb"},
      {"LoneLfStaysLf", {"a\nb"}, "a\nb"},
      {"LoneNulStaysNul", {std::string("a\0b", 3)}, std::string("a\0b", 3)},
      {"CrCrLfIsTwoCrs", {"\r\r\n"}, "\r\r"},
      {"CrLfCrLfIsTwoCrs", {"\r\n\r\n"}, "\r\r"},
      {"CrNulSplitAcrossReads", {"a\r", std::string("\0b", 2)}, "a\rb"},
      {"CrLfSplitAcrossReads", {"a\r", "\nb"}, "a\rb"},
      {"IacIacSplitAcrossReads", {"a" + Ff, Ff + "b"}, "a" + Ff + "b"},
      {"CommandInTheMiddle", {"o" + nop + "k"}, Ok},
      {"CommandSplitAcrossReads", {"o\xff", "\xf1k"}, Ok},
      {"NegotiationInTheMiddle", {"o" + Verb(Will, Sga) + "k"}, Ok},
      {"SubnegotiationInTheMiddle", {"o" + SizeReport(80, 25) + "k"}, Ok},
      {"SubnegotiationWithDoubledIacInTheMiddle", {"o" + SizeReport(255, 255) + "k"}, Ok},
      {"SubnegotiationSplitAcrossReads",
       {"o" + SizeReport(80, 25).substr(0, 4), SizeReport(80, 25).substr(4) + "k"},
       Ok},
      {"OnlyCommands", {nop + Verb(Do, Sga) + nop}, ""},
  };
}

class DataTest : public testing::TestWithParam<DataCase> {};

// The same data comes out whether the bytes arrive in the case's reads, all at once or one at
// a time.
TEST_P(DataTest, DecodesAlikeInAnyReads) {
  const DataCase& c = GetParam();
  std::string whole;
  for (const std::string& read : c.reads) whole += read;

  // Each way of reading gets its own connection, since a CR, an IAC or a subnegotiation left open
  // at the end of a read carries over to the next.
  TelnetConnection inReads;
  std::string data;
  for (const std::string& read : c.reads) data += ReceiveAll(inReads, read);
  EXPECT_EQ(data, c.data);

  TelnetConnection atOnce;
  EXPECT_EQ(ReceiveAll(atOnce, whole), c.data);

  TelnetConnection byteByByte;
  data.clear();
  // ReceiveAll gives each read room for one byte, so a CR can't be held back and delivered with
  // its successor: in LoneCrStaysCr it has to come out in its own read.
  for (const char b : whole) data += ReceiveAll(byteByByte, std::string_view(&b, 1));
  EXPECT_EQ(data, c.data);
  EXPECT_EQ(ReceiveAll(byteByByte, Ok), Ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataTest, testing::ValuesIn(DataCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
  const char* name;
  bool binaryOut;
  std::string in;
  std::string wire;
};

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, EncodesForTheWire) {
  const EncodeCase& c = GetParam();
  TelnetConnection conn;
  ASSERT_TRUE(conn.Start(false));
  // The peer's DO BINARY is what turns our output binary; it carries no data, so the result is
  // dropped.
  if (c.binaryOut) ReceiveAll(conn, Verb(Do, Binary));
  ASSERT_EQ(conn.BinaryOut(), c.binaryOut);
  // The worst case is two bytes for one: 0xff is doubled and a CR gets a NUL, so four such bytes
  // fill eight.
  std::vector<char> out(2 * c.in.size());
  const std::size_t n = conn.Encode(c.in, out);
  EXPECT_EQ(std::string(out.data(), n), c.wire);
  // One byte less than the encoding needs writes nothing.
  if (!c.wire.empty()) {
    // An empty encoding is left out, as size() - 1 would wrap around to a huge length.
    EXPECT_EQ(conn.Encode(c.in, std::span(out).first(c.wire.size() - 1)), 0u);
  }
}

// Outside binary a CR is followed by LF or NUL on the wire, so CR LF passes as it is and another
// CR gets a NUL. A CR at the end gets its NUL at once, without waiting for a next call that might
// bring an LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTest,
    testing::Values(EncodeCase{"IacIsDoubled", false, "a" + Ff + "b", "a" + Ff + Ff + "b"},
                    EncodeCase{"LoneCrBecomesCrNul", false, "a\rb", std::string("a\r\0b", 4)},
                    EncodeCase{"CrLfStays", false, "a\r\nb", "a\r\nb"},
                    EncodeCase{"LfStays", false, "a\nb", "a\nb"},
                    EncodeCase{"CrEndingTheOutputBecomesCrNul", false, "a\r",
                               std::string("a\r\0", 3)},
                    EncodeCase{"AllIacAndCrTakesTwiceTheBytes", false, "\xff\r\xff\r",
                               std::string("\xff\xff\r\0\xff\xff\r\0", 8)},
                    EncodeCase{"CrStaysInBinary", true, "a\rb", "a\rb"},
                    EncodeCase{"IacIsDoubledInBinary", true, "\xff", "\xff\xff"},
                    EncodeCase{"NothingIsNothing", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TypeCase {
  const char* name;
  std::string answer;
  std::string type;  // empty: unknown
};

class TerminalTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(TerminalTypeTest, KeepsASafeLowerCaseName) {
  const TypeCase& c = GetParam();
  TelnetConnection conn;
  ASSERT_TRUE(conn.Start(false));
  ReceiveAll(conn, Verb(Will, Ttype));
  EXPECT_EQ(conn.TakeReplies(), Verb(Do, Ttype) + Command(TELNET_SB) + static_cast<char>(Ttype) +
                                    static_cast<char>(TELNET_TTYPE_SEND) + Command(TELNET_SE));
  EXPECT_FALSE(conn.Settled());
  // Only the first answer counts: "second" is ignored even when the first leaves no usable
  // character, and the request is settled either way.
  ReceiveAll(conn, TypeAnswer(c.answer) + TypeAnswer("second"));
  EXPECT_TRUE(conn.Settled());
  EXPECT_EQ(conn.TypeKnown(), !c.type.empty());
  EXPECT_EQ(conn.TerminalType(), c.type);
  EXPECT_EQ(conn.TakeChanges(), c.type.empty() ? 0u : TelnetConnection::TypeChanged);
}

// The rows keep letters, digits and the marks - + . _ and lower the case. In the vt100 row the
// ESC, bracket, blanks, semicolon and slash vanish, while 31m and rm stay. In HighBytesDropped the
// two 0xff are one doubled byte. Fifty characters are cut to forty.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalTypeTest,
    testing::Values(TypeCase{"MixedCase", "SyncTERM", "syncterm"},
                    TypeCase{"Punctuation", "xterm-256color+v1.2_x", "xterm-256color+v1.2_x"},
                    TypeCase{"EscapesAndSpacesDropped", "vt100\x1b[31m ;rm -rf /", "vt10031mrm-rf"},
                    TypeCase{"HighBytesDropped", "ansi\xc3\xa9\xff\xff", "ansi"},
                    TypeCase{"CutAtFortyBytes", std::string(50, 'A'), std::string(40, 'a')},
                    TypeCase{"NothingLeftIsUnknown", "!!! ***", ""},
                    TypeCase{"EmptyIsUnknown", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetChanges, ReportResizesOnceEachAndClear) {
  TelnetConnection conn;
  ASSERT_TRUE(conn.Start(false));
  EXPECT_EQ(conn.TakeChanges(), 0u);
  ReceiveAll(conn, SizeReport(80, 25));
  EXPECT_EQ(conn.TakeChanges(), TelnetConnection::SizeChanged);
  ReceiveAll(conn, SizeReport(80, 25));
  EXPECT_EQ(conn.TakeChanges(), 0u);
  // Two sizes before one TakeChanges show as a single flag, and the last one, 100x40, is what
  // remains.
  ReceiveAll(conn, SizeReport(132, 25) + SizeReport(100, 40) + TypeAnswer("ansi"));
  EXPECT_EQ(conn.TakeChanges(), TelnetConnection::SizeChanged | TelnetConnection::TypeChanged);
  EXPECT_EQ(conn.Columns(), 100);
  EXPECT_EQ(conn.Rows(), 40);
  EXPECT_EQ(conn.TakeChanges(), 0u);
}

// What a hostile input leaves of our TTYPE SEND, which the client agreed to but has not answered.
enum class TypeAfter {
  StillAsked,  // no answer yet
  Unknown,     // answered, with nothing we keep
  Unchecked,   // anything (random bytes may answer it)
};

// Hostile input after a normal opening; each case is read in FloodChunkBytes reads.
struct HostileCase {
  const char* name;
  // A function, so a megabyte input is built when its test runs and isn't held in the case list.
  std::string (*input)();
  // The data the input carries, followed by a read of "ok" that must decode; not checked after
  // random bytes (they may leave an open subnegotiation).
  bool checkData = true;
  std::string_view data{};
  std::size_t mostReplyBytes = 0;  // all we may answer to the whole input
  int columns = 80;                // -1: not checked
  int rows = 25;
  TypeAfter type = TypeAfter::StillAsked;
};

std::string RandomBytes() {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::string bytes(1 << 20, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

std::string HugeTypeAnswer() {
  return TypeAnswer(std::string(1 << 20, 'x'));
}

std::string EmptySubnegotiations() {
  // A hundred thousand subnegotiations of five bytes each. An empty one is neither a size nor an
  // answer: 80x25 stays and the type is still awaited.
  return Repeat(Subnegotiation(Naws, "") + Subnegotiation(Ttype, ""), 50000);
}

std::string TypeRequests() {
  // Six bytes each, 600,000 in all, for which the case allows no reply byte and which must not
  // count as an answer to our own request.
  return Repeat(Subnegotiation(Ttype, std::string(1, static_cast<char>(TELNET_TTYPE_SEND))),
                100000);
}

std::string OpenSubnegotiationThenCommand() {
  // No SE closes the subnegotiation; the NOP ends it. The text inside is payload and not data, and
  // its five bytes aren't a size, which takes four.
  return Command(TELNET_SB) + static_cast<char>(Naws) + "hello" + Command(TELNET_NOP);
}

std::string LongOpenSubnegotiationThenCommand() {
  return Command(TELNET_SB) + static_cast<char>(Naws) + Repeat("typed text ", 10000) +
         Command(TELNET_NOP);
}

std::string CompressionStartedByThePeer() {
  return Subnegotiation(TELNET_TELOPT_COMPRESS2, "") + "plain";
}

// Subnegotiations that libtelnet takes apart itself, with junk payloads of many lengths.
std::string JunkForLibtelnetsParsers() {
  std::string bytes;
  std::mt19937 random(7);
  for (const int option : {TELNET_TELOPT_ZMP, TELNET_TELOPT_ENVIRON, TELNET_TELOPT_NEW_ENVIRON,
                           TELNET_TELOPT_MSSP, TELNET_TELOPT_TTYPE}) {
    for (std::size_t size = 0; size < 300; ++size) {
      std::string payload;
      for (std::size_t i = 0; i < size; ++i) {
        // About a fifth of the bytes are 0 to 3, values that formats such as NEW-ENVIRON use as
        // markers, so the parsers find some structure in the junk.
        const auto b = static_cast<char>(random() % 5 == 0 ? random() % 4 : random());
        payload += b;
        // Doubled, or the 0xff and the byte after it would be read as a command and could end the
        // payload early.
        if (b == static_cast<char>(Iac)) payload += b;
      }
      bytes += Subnegotiation(static_cast<unsigned char>(option), payload);
    }
  }
  return bytes;
}

// By default a row expects no data, no reply byte, the opening's 80x25 and a type request still
// open; it names only what differs. RequestsForEveryOption may get 3 * 4 * 256 = 3072 bytes, one
// three-byte verb for each request.
std::vector<HostileCase> HostileCases() {
  return {
      {.name = "RandomBytes",
       .input = RandomBytes,
       .checkData = false,
       .mostReplyBytes = 1 << 20,
       .columns = -1,
       .type = TypeAfter::Unchecked},
      {.name = "MegabyteTerminalTypeCountsAsUnknown",
       .input = HugeTypeAnswer,
       .type = TypeAfter::Unknown},
      {.name = "HundredThousandEmptySubnegotiations", .input = EmptySubnegotiations},
      {.name = "HundredThousandTypeRequestsGetNoAnswer", .input = TypeRequests},
      {.name = "NawsZeroByZeroIsUnknownFields",
       .input = [] { return SizeReport(0, 0); },
       .columns = 0,
       .rows = 0},
      {.name = "NawsLargestIsClamped",
       .input = [] { return SizeReport(65535, 65535); },
       .columns = TelnetConnection::MaxSize,
       .rows = TelnetConnection::MaxSize},
      {.name = "NawsOfTheWrongLengthIsIgnored",
       .input =
           [] { return Subnegotiation(Naws, "\x01\x02\x03") + Subnegotiation(Naws, "12345"); }},
      {.name = "UnterminatedSubnegotiationEndsAtACommand", .input = OpenSubnegotiationThenCommand},
      // Past libtelnet's buffer: it answers the type request, as unknown.
      {.name = "LongUnterminatedSubnegotiationEndsAtACommand",
       .input = LongOpenSubnegotiationThenCommand,
       .type = TypeAfter::Unknown},
      {.name = "CompressionStartedByThePeerIsRefused",
       .input = CompressionStartedByThePeer,
       .data = "plain"},
      {.name = "JunkForLibtelnetsOwnParsers",
       .input = JunkForLibtelnetsParsers,
       .type = TypeAfter::Unchecked},
      // WONT TTYPE among them withdraws the type request.
      {.name = "RequestsForEveryOption",
       .input = EveryRequest,
       .mostReplyBytes = 3 * 4 * 256,
       .type = TypeAfter::Unchecked},
  };
}

class HostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileTest, StaysBoundedAndDecodesWhatFollows) {
  const HostileCase& c = GetParam();
  TelnetConnection conn;
  PeerPolicy policy = SyncTermPeer();
  // Without a type the peer agrees to TTYPE but doesn't answer, so the request is open when the
  // input starts; the size, 80x25, has arrived by then.
  policy.type.clear();
  Peer peer(policy);
  std::string opening;
  ASSERT_TRUE(conn.Start(true));
  peer.Open();
  ASSERT_LT(Exchange(conn, peer, opening), MaxRounds);
  ASSERT_FALSE(conn.Settled());

  const std::string input = c.input();
  std::vector<std::uint8_t> data(FloodChunkBytes);
  std::string carried;
  // Reserved before the heap is measured; the append below runs only while all the data so far
  // fits, so this string doesn't grow and can't disturb the measurement.
  carried.reserve(64);
  // uordblks is glibc's count of heap bytes in use. It is read after the input and the buffers are
  // built, so they don't count as growth.
  const std::size_t heapBefore = mallinfo2().uordblks;
  std::size_t replyBytes = 0;
  std::size_t dataBytes = 0;
  for (std::size_t at = 0; at < input.size(); at += FloodChunkBytes) {
    const std::string_view read = std::string_view(input).substr(at, FloodChunkBytes);
    const std::size_t n = conn.Receive(
        std::span(reinterpret_cast<const std::uint8_t*>(read.data()), read.size()), data);
    ASSERT_LE(n, read.size());
    dataBytes += n;
    if (dataBytes <= carried.capacity()) carried.append(data.begin(), data.begin() + n);
    const std::size_t replies = conn.TakeReplies().size();
    EXPECT_LE(replies, TelnetConnection::MaxReplyBytes);
    replyBytes += replies;
  }
  // libtelnet keeps its subnegotiation buffer (16 KB at most, in each of our two trackers) and
  // its option table; nothing else stays.
  EXPECT_LE(mallinfo2().uordblks, heapBefore + 40 * 1024);
  EXPECT_LE(replyBytes, c.mostReplyBytes);

  if (c.checkData) {
    EXPECT_EQ(dataBytes, c.data.size());
    EXPECT_EQ(carried, c.data);
    EXPECT_EQ(ReceiveAll(conn, Ok), Ok);
  }
  if (c.columns >= 0) {
    // Holds for 0x0 as well: a report with zero fields still counts as a known size.
    EXPECT_TRUE(conn.SizeKnown());
    EXPECT_EQ(conn.Columns(), c.columns);
    EXPECT_EQ(conn.Rows(), c.rows);
  }
  switch (c.type) {
    case TypeAfter::StillAsked:
      EXPECT_FALSE(conn.Settled());
      break;
    case TypeAfter::Unknown:
      EXPECT_TRUE(conn.Settled());
      EXPECT_FALSE(conn.TypeKnown());
      break;
    case TypeAfter::Unchecked:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileTest, testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace door_test
