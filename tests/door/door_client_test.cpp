// How the door tells a caller's terminal apart and draws for it: the client's kind from its
// telnet terminal type, its look from its kind and its answers, and the keys an ANSI-BBS client
// sends.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_backend.h"
#include "terminal/capabilities.h"
#include "terminal/key_decoder.h"

namespace {

// The name becomes the last part of the test's name, so it may hold letters, digits and
// underscores only and must differ from the others in its table.
struct KindCase {
  const char* name;
  std::string_view type;
  ClientKind kind;
};

// The empty type and an unknown name (netrunner) are both expected to fall to AnsiBbs, so a type
// has to be recognised to count as XtermLike. The screen row carries more text after a dot, which
// an exact comparison with "screen" would miss.
const KindCase Kinds[] = {
    {"syncterm", "syncterm", ClientKind::AnsiBbs},
    {"ansi", "ansi", ClientKind::AnsiBbs},
    {"ansi_bbs", "ansi-bbs", ClientKind::AnsiBbs},
    {"pc_ansi", "pcansi", ClientKind::AnsiBbs},
    {"no_type", "", ClientKind::AnsiBbs},
    {"unknown", "netrunner", ClientKind::AnsiBbs},
    {"xterm", "xterm", ClientKind::XtermLike},
    {"xterm_256", "xterm-256color", ClientKind::XtermLike},
    {"screen", "screen.xterm-256color", ClientKind::XtermLike},
    {"tmux", "tmux-256color", ClientKind::XtermLike},
    {"vt100", "vt100", ClientKind::XtermLike},
    {"linux", "linux", ClientKind::XtermLike},
    {"putty", "putty", ClientKind::XtermLike},
};

class ClientKindOfType : public ::testing::TestWithParam<KindCase> {};

TEST_P(ClientKindOfType, IsTheKindItsProgramIs) {
  EXPECT_EQ(ClientKindOf(GetParam().type), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Types, ClientKindOfType, ::testing::ValuesIn(Kinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Attributes of 0 still describe a client that answered, since cterm is set apart from the bits;
// ProbeReplies{} is the silent one.
ProbeReplies SyncTermReplies(std::uint16_t attributes) {
  ProbeReplies r;
  r.cterm = true;
  r.ctermAttributes = attributes;
  r.done = true;
  return r;
}

ProbeReplies XtermReplies() {
  ProbeReplies r;
  r.sgr = ProbeReplies::Sgr::Direct;
  r.da2Kind = 41;
  r.done = true;
  return r;
}

struct LookCase {
  const char* name;
  ClientKind kind;
  std::string_view type;
  ProbeReplies replies;
  ColourMode mode;
  GlyphEncoding glyphs;
  bool skipCorner;
  bool autowrapOff;
  bool cursorShapes;
};

// Attribute bits of CTerm's answer: 0;1;2;3;4;5;6;7;8 in its own window, 0;7 in a console.
constexpr std::uint16_t OwnWindow = 0x1FE;
// Bit n stands for the number n in the answer, and the leading 0 sets no bit: 1 to 8 give 0x1FE,
// and 7 alone gives 0x80.
constexpr std::uint16_t TextConsole = 1u << 7;

// A client that answers as CTerm gets its corner drawn with autowrap off; another BBS client,
// which may not know the mode, never has its corner written; an xterm-like one keeps autowrap
// and may be written anywhere (it wraps only on the next glyph).
const LookCase Looks[] = {
    {"syncterm_window_fades_through_the_palette", ClientKind::AnsiBbs, "syncterm",
     SyncTermReplies(OwnWindow), ColourMode::TerminalPalette, GlyphEncoding::Cp437, false, true,
     true},
    {"syncterm_console_shows_each_screen_lit", ClientKind::AnsiBbs, "syncterm",
     SyncTermReplies(TextConsole), ColourMode::Basic16, GlyphEncoding::Cp437, false, true, true},
    {"cterm_answer_under_another_name", ClientKind::AnsiBbs, "ansi", SyncTermReplies(0),
     ColourMode::Basic16, GlyphEncoding::Cp437, false, true, true},
    {"silent_ansi_client", ClientKind::AnsiBbs, "ansi", ProbeReplies{}, ColourMode::Basic16,
     GlyphEncoding::Cp437, true, false, false},
    {"syncterm_name_without_its_answer", ClientKind::AnsiBbs, "syncterm", ProbeReplies{},
     ColourMode::Basic16, GlyphEncoding::Cp437, true, false, false},
    {"xterm_answering_for_24_bit", ClientKind::XtermLike, "xterm-256color", XtermReplies(),
     ColourMode::Direct, GlyphEncoding::Utf8, false, false, true},
    {"unknown_xterm_like_gets_no_24_bit", ClientKind::XtermLike, "vt220", ProbeReplies{},
     ColourMode::Basic16, GlyphEncoding::Utf8, false, false, true},
    {"silent_256_colour_type", ClientKind::XtermLike, "xterm-256color", ProbeReplies{},
     ColourMode::Indexed256, GlyphEncoding::Utf8, false, false, true},
};

class ClientLookFor : public ::testing::TestWithParam<LookCase> {};

TEST_P(ClientLookFor, DrawsWhatTheClientShows) {
  const LookCase& c = GetParam();
  // For a BBS client the answer outweighs the name: type syncterm with no reply is expected to
  // skip the corner and leave autowrap alone, while type ansi with a CTerm reply gets its corner
  // drawn with autowrap off.
  const ClientLook look = ChooseClientLook(c.kind, c.type, c.replies);
  EXPECT_EQ(look.mode, c.mode);
  EXPECT_EQ(look.glyphs, c.glyphs);
  EXPECT_EQ(look.skipCorner, c.skipCorner);
  EXPECT_EQ(look.autowrapOff, c.autowrapOff);
  // Derived from the kind and not listed in the table: it must be set for each AnsiBbs row and
  // clear for each XtermLike one, whatever the client answered.
  EXPECT_EQ(look.boldBright, c.kind == ClientKind::AnsiBbs);
  EXPECT_EQ(look.cursorShapes, c.cursorShapes);
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientLookFor, ::testing::ValuesIn(Looks),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnswerCase {
  const char* name;
  std::string_view bytes;
  bool done;
  bool cterm;
  std::uint16_t attributes;
  // -1 in row and column means that no position was reported.
  int row;
  int column;
};

// The device attributes are the one reply here that sets cterm and done; the window and console
// rows fill the mask and leave both false. A cursor report gives the row first, so 25;80 is row
// 25, column 80. The numbers 99 and 4000000000 have no bit in a 16-bit mask, so they are dropped
// and the mask stays 0, yet the reply still counts as recognised.
const AnswerCase Answers[] = {
    {"cterm_device_attributes", "\x1b[=67;84;101;114;109;1;332c", true, true, 0, -1, -1},
    {"cterm_window", "\x1b[<0;1;2;3;4;5;6;7;8c", false, false, OwnWindow, -1, -1},
    {"cterm_console", "\x1b[<0;7c", false, false, TextConsole, -1, -1},
    {"cursor_report", "\x1b[25;80R", false, false, 0, 25, 80},
    {"absurd_attribute_numbers_are_ignored", "\x1b[<0;99;4000000000c", false, false, 0, -1, -1},
};

class ClientAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ClientAnswer, IsNoted) {
  const AnswerCase& c = GetParam();
  ProbeReplies r;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
  EXPECT_TRUE(NoteProbeReply(std::span(bytes, c.bytes.size()), r));
  EXPECT_EQ(r.done, c.done);
  EXPECT_EQ(r.cterm, c.cterm);
  EXPECT_EQ(r.ctermAttributes, c.attributes);
  EXPECT_EQ(r.reportedRow, c.row);
  EXPECT_EQ(r.reportedColumn, c.column);
}

INSTANTIATE_TEST_SUITE_P(Answers, ClientAnswer, ::testing::ValuesIn(Answers),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* name;
  std::string_view bytes;
  // A plain key gives one code; an extended key gives a 0 followed by its scan code.
  std::vector<std::uint8_t> codes;
};

// What SyncTERM sends for each key, and the PC key codes the form must get.
const KeyCase SyncTermKeys[] = {
    {"enter", "\r", {13}},
    {"backspace", "\x08", {8}},
    {"delete", "\x7f", {0, ScanDelete}},
    {"insert", "\x1b[@", {0, ScanInsert}},
    {"home", "\x1b[H", {0, ScanHome}},
    {"end", "\x1b[K", {0, ScanEnd}},
    {"up", "\x1b[A", {0, ScanUp}},
    {"down", "\x1b[B", {0, ScanDown}},
    {"right", "\x1b[C", {0, ScanRight}},
    {"left", "\x1b[D", {0, ScanLeft}},
    {"page_up", "\x1b[V", {0, ScanPageUp}},
    {"page_down", "\x1b[U", {0, ScanPageDown}},
    {"letter", "a", {'a'}},
};

class SyncTermKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SyncTermKey, DoesWhatItsLabelSays) {
  const KeyCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
  const DecodedKey k = DecodeKey(std::span(bytes, c.bytes.size()), BbsKeys(), true);
  ASSERT_EQ(k.status, KeyStatus::Complete);
  // The sequence must be used up whole: for page up, a length short by one would leave the V
  // behind to be read as a typed letter.
  EXPECT_EQ(k.length, c.bytes.size());
  // Just the first count entries belong to the key: 1 for enter, 2 for page up.
  EXPECT_EQ(std::vector<std::uint8_t>(k.codes.begin(), k.codes.begin() + k.count), c.codes);
}

INSTANTIATE_TEST_SUITE_P(Keys, SyncTermKey, ::testing::ValuesIn(SyncTermKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// A letter typed in code page 437 reaches the form as its code.
TEST(BbsInput, CodePage437LettersAreTheirCodes) {
  const std::uint8_t typed[] = {'a', 0x82, 0x94, 0xE1};  // a, é, ö, ß
  // Four typed bytes at three UTF-8 bytes each at most make 12. These take 1 + 2 + 2 + 2 = 7,
  // which is where the loop ends.
  std::array<std::uint8_t, 12> utf8{};
  const std::size_t n = Cp437InputToUtf8(typed, utf8);
  std::vector<std::uint8_t> codes;
  for (std::size_t at = 0; at < n;) {
    const DecodedKey k = DecodeKey(std::span(utf8.data() + at, n - at), BbsKeys(), true);
    // Checked before the length is used: ASSERT leaves the test at an incomplete key, so the loop
    // cannot go on from a length that does not move it forward.
    ASSERT_EQ(k.status, KeyStatus::Complete);
    codes.push_back(k.codes[0]);
    at += k.length;
  }
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{'a', 0x82, 0x94, 0xE1}));
}

constexpr std::uint64_t Minute = 60000;
// Not 0, so that a last key time of 0 can mean no key without also being a moment of the call.
constexpr std::uint64_t Start = 5 * Minute;  // the call's start on the clock

}  // namespace

// gtest finds PrintTo by argument-dependent lookup, which does not look into unnamed namespaces.
// Inside the one around the tests it would be passed over, and a failure would not show the name.
void PrintTo(CallTimeEnd end, std::ostream* os) {
  // The enum's value is the index, so the names stand in its order and a new value needs its name
  // at the matching place.
  constexpr const char* Names[] = {"None", "Idle", "TimeLeft", "MaxLength"};
  *os << Names[static_cast<int>(end)];
}

namespace {

struct TimeCase {
  const char* name;
  int idleMinutes;
  // -1 means that the board sets no limit, while 0 ends the call at its very start.
  int minutesLeft;
  // 0 means that there is no longest call.
  int maxMinutes;
  std::uint64_t lastKeyMs;  // 0: no key yet
  std::uint64_t nowMs;
  CallTimeEnd end;
};

// A limit is reached at its exact millisecond: with 10 idle minutes and no key, Start + 599999
// goes on and Start + 600000 ends the call. Idle time counts from the start until a key comes,
// then from that key, so a key at minute 7 keeps the call alive at minute 16. Where two limits
// fall together, idle and the board's time each come before the longest call.
const TimeCase TimeCases[] = {
    {"no_key_yet_just_before_the_idle_limit", 10, -1, 180, 0, Start + 10 * Minute - 1,
     CallTimeEnd::None},
    {"no_key_yet_at_the_idle_limit", 10, -1, 180, 0, Start + 10 * Minute, CallTimeEnd::Idle},
    {"idle_counts_from_the_last_key", 10, -1, 180, Start + 7 * Minute, Start + 16 * Minute,
     CallTimeEnd::None},
    {"idle_after_the_last_key", 1, -1, 180, Start + 7 * Minute, Start + 8 * Minute,
     CallTimeEnd::Idle},
    {"time_left_on_the_board_runs_out", 10, 5, 180, Start + 4 * Minute, Start + 5 * Minute,
     CallTimeEnd::TimeLeft},
    {"no_time_left_at_all", 10, 0, 180, 0, Start, CallTimeEnd::TimeLeft},
    {"a_busy_caller_just_before_the_longest_call", 10, -1, 180, Start + 180 * Minute - 1,
     Start + 180 * Minute - 1, CallTimeEnd::None},
    {"a_busy_caller_at_the_longest_call", 10, -1, 180, Start + 180 * Minute - 1,
     Start + 180 * Minute, CallTimeEnd::MaxLength},
    {"one_minute_at_most", 10, -1, 1, Start + Minute - 5, Start + Minute, CallTimeEnd::MaxLength},
    {"idle_is_told_before_the_longest_call", 1, -1, 1, 0, Start + Minute, CallTimeEnd::Idle},
    {"the_board_s_time_is_told_before_the_longest_call", 10, 1, 1, Start + 59000, Start + Minute,
     CallTimeEnd::TimeLeft},
    {"no_longest_call", 10, -1, 0, Start + 999 * Minute, Start + 1000 * Minute, CallTimeEnd::None},
};

class CallTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(CallTimes, EndTheCallAtTheirLimit) {
  const TimeCase& c = GetParam();
  DoorSettings settings;
  settings.idleMinutes = c.idleMinutes;
  settings.minutesLeft = c.minutesLeft;
  settings.maxMinutes = c.maxMinutes;
  EXPECT_EQ(CallTimeOver(settings, Start, c.lastKeyMs, c.nowMs), c.end);
}

INSTANTIATE_TEST_SUITE_P(Clock, CallTimes, ::testing::ValuesIn(TimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
