// The terminal's input: bytes read in pieces, the start-up queries' answers, over-long strings,
// the entry's key strings; and a table of Ctrl-C, Esc and notice timings on a virtual clock
// (what each arrival, or the settling of an unfinished sequence, asks of the back end, and the
// key codes queued).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/input.h"
#include "tests/terminal/terminfo_entries.h"

void PrintTo(InputEvent e, std::ostream* os) {
  constexpr const char* Names[] = {"None", "Interrupt", "ThreeBreaks", "QuitNotice"};
  *os << Names[static_cast<int>(e)];
}

namespace {

class KeyInputTest : public ::testing::Test {
 protected:
  void SetUp() override { input.Reset(); }

  // Bytes arriving at nowMs, in as many reads as the input has room for.
  InputEvent Arrive(std::string_view bytes, const InputPolicy& policy) {
    InputEvent event = InputEvent::None;
    while (!bytes.empty() && event == InputEvent::None) {
      const std::span<std::uint8_t> space = input.ReadSpace();
      const std::size_t n = std::min(space.size(), bytes.size());
      std::memcpy(space.data(), bytes.data(), n);
      bytes.remove_prefix(n);
      event = input.Arrived(n, nowMs, policy);
    }
    return event;
  }
  std::vector<int> Keys() {
    std::vector<std::uint8_t> codes(input.QueuedKeys());
    codes.resize(input.TakeKeys(codes));
    return {codes.begin(), codes.end()};
  }

  KeyInput input;
  std::uint64_t nowMs = 1000;
};

// The terminal's answers to the start-up queries, a Ctrl-C and a stray key among them, in
// pieces that split the answers.
TEST_F(KeyInputTest, NothingIsTakenAsAKeyWhileTheQueriesAreOpen) {
  const std::string answers =
      "\x1bP1$r0;48:2::1:2:3m\x1b\\"
      "\x03"
      "\x1b]4;1;rgb:aaaa/0000/0000\x1b\\"
      "k\x1bP>|XTerm(390)\x1b\\\x03"
      "\x1b[>41;390;0c\x1b[?64;1;2;6;9;15;18;21;22c";
  ProbeReplies replies;
  const InputPolicy probing{false, false, &replies};
  for (std::size_t at = 0; at < answers.size(); at += 5) {
    EXPECT_EQ(Arrive(std::string_view(answers).substr(at, 5), probing), InputEvent::None);
  }
  EXPECT_EQ(input.Settle(nowMs + EscapeTimeoutMs, probing), InputEvent::None);
  EXPECT_EQ(input.QueuedKeys(), 0u);
  EXPECT_TRUE(replies.done);
  EXPECT_EQ(replies.sgr, ProbeReplies::Sgr::Direct);
  EXPECT_TRUE(replies.paletteAnswered);
  EXPECT_STREQ(replies.name.data(), "XTerm(390)");
  EXPECT_EQ(replies.da2Kind, 41);
  // Once the queries are closed a Ctrl-C is one again.
  EXPECT_EQ(Arrive("\x03", InputPolicy{}), InputEvent::Interrupt);
}

TEST_F(KeyInputTest, LongStringsAreDroppedAcrossFullReads) {
  const InputPolicy policy{true, false, nullptr};
  // Far more than the input holds, ending with ST split across two reads.
  std::string osc = "\x1b]52;c;" + std::string(3 * KeyInput::PendingBytes - 8, 'Q') + "\x1b";
  EXPECT_EQ(Arrive(osc, policy), InputEvent::None);
  EXPECT_EQ(Arrive("\\a", policy), InputEvent::None);
  EXPECT_EQ(Arrive("\x1b[" + std::string(5000, '1') + "~b", policy), InputEvent::None);
  EXPECT_EQ(Keys(), (std::vector<int>{'a', 'b'}));
}

// A string that never ends (Alt and ] typed, say) is over once nothing more has come for the
// escape timeout; the keys after it are taken.
TEST_F(KeyInputTest, UnendedLongStringEndsWhenNothingMoreComes) {
  const InputPolicy policy{true, false, nullptr};
  Arrive("\x1b]" + std::string(1000, 'x'), policy);
  nowMs += 10;
  Arrive("yyy", policy);
  EXPECT_EQ(input.SettleDueMs(), nowMs + EscapeTimeoutMs);
  EXPECT_EQ(input.Settle(nowMs + EscapeTimeoutMs - 1, policy), InputEvent::None);
  EXPECT_EQ(input.Settle(nowMs + EscapeTimeoutMs, policy), InputEvent::None);
  EXPECT_EQ(input.SettleDueMs(), 0u);
  Arrive("k", policy);
  EXPECT_EQ(Keys(), (std::vector<int>{'k'}));
}

// A paste far larger than the queue: every byte is read and decoded, the keys that fit are
// queued in order, those after them are dropped whole and counted, and there is room to read
// after every arrival.
TEST_F(KeyInputTest, FullQueueDropsWholeKeysAndStillReads) {
  const InputPolicy policy{true, false, nullptr};
  std::string paste;
  for (std::size_t i = 0; i < KeyInput::QueueCodes - 1; ++i) paste.push_back('a' + i % 26);
  // One place left: the Up key's two codes do not fit, the 'z' after it does.
  paste += "\x1b[Az";
  // 64 KB more of letters, arrows and strings: seven keys each time.
  std::size_t repeats = 0;
  for (; paste.size() < 64 * 1024; ++repeats) paste += "qwerty\x1b[B\x1bP1$r0m\x1b\\";
  for (std::size_t at = 0; at < paste.size();) {
    const std::span<std::uint8_t> space = input.ReadSpace();
    ASSERT_GE(space.size(), KeyInput::MinReadBytes) << "at byte " << at;
    const std::size_t n = std::min<std::size_t>(1024, paste.size() - at);
    std::memcpy(space.data(), paste.data() + at, n);
    at += n;
    ASSERT_EQ(input.Arrived(n, nowMs, policy), InputEvent::None);
  }
  EXPECT_EQ(input.QueuedKeys(), KeyInput::QueueCodes);
  const std::vector<int> keys = Keys();
  ASSERT_EQ(keys.size(), KeyInput::QueueCodes);
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    ASSERT_EQ(keys[i], 'a' + static_cast<int>(i % 26)) << "key " << i;
  }
  EXPECT_EQ(keys.back(), 'z');
  EXPECT_EQ(input.DroppedKeys(), 1 + repeats * 7);
  // With room again, keys are queued again.
  Arrive("\x1b[C", policy);
  EXPECT_EQ(Keys(), (std::vector<int>{0, ScanRight}));
}

// Ctrl-C pressed three times ends the program, and Esc at the size notice quits it, however
// full the queue is.
TEST_F(KeyInputTest, WaysOutWorkWithTheQueueFull) {
  Arrive(std::string(KeyInput::QueueCodes + 10, 'x'), InputPolicy{true, false, nullptr});
  EXPECT_EQ(Arrive("\x03\x03\x03", InputPolicy{true, false, nullptr}), InputEvent::ThreeBreaks);
  EXPECT_EQ(Arrive("\x03", InputPolicy{false, false, nullptr}), InputEvent::Interrupt);
  Arrive("\x1b", InputPolicy{true, true, nullptr});
  EXPECT_EQ(input.Settle(nowMs + EscapeTimeoutMs, InputPolicy{true, true, nullptr}),
            InputEvent::QuitNotice);
}

// A burst is read whole; past it the input is read at the budget's rate, in chunks worth a read.
TEST(ReadBudget, TakesABurstThenASteadyRate) {
  ReadBudget budget;
  budget.Reset(1000);
  EXPECT_EQ(budget.Allowance(1000), ReadBudget::BurstBytes);
  EXPECT_EQ(budget.WaitMs(1000), 0);
  budget.Spend(ReadBudget::BurstBytes - 100);
  EXPECT_EQ(budget.Allowance(1000), 100u);
  // 924 bytes more at 128 KiB a second take 7.05 ms: the wait is 8.
  EXPECT_EQ(budget.WaitMs(1000), 8);
  EXPECT_LT(budget.Allowance(1007), ReadBudget::ChunkBytes);
  EXPECT_GE(budget.Allowance(1008), ReadBudget::ChunkBytes);
  EXPECT_EQ(budget.WaitMs(1008), 0);
  // Spending more than there is leaves nothing, not a debt.
  budget.Spend(10 * ReadBudget::BurstBytes);
  EXPECT_EQ(budget.Allowance(1008), 0u);
  // A second's rate a second later; never more than the burst however long it rests.
  EXPECT_EQ(budget.Allowance(2008), ReadBudget::BytesPerSecond);
  EXPECT_EQ(budget.Allowance(60000), ReadBudget::BurstBytes);
  // Time that runs backwards gives nothing.
  EXPECT_EQ(budget.Allowance(500), ReadBudget::BurstBytes);
}

struct IdleCase {
  const char* name;
  std::string_view bytes;
  bool isKey;
};

// What restarts the idle clock: a key that goes into the queue, nothing else.
const IdleCase IdleCases[] = {
    {"letter", "k", true},
    {"cursor_key", "\x1b[A", true},
    {"nul", {"\0", 1}, false},
    {"x10_mouse_report", "\x1b[M !!", false},
    {"sgr_mouse_report", "\x1b[<0;12;5M", false},
    {"bracketed_paste_marker", "\x1b[200~", false},
    {"device_attributes_reply", "\x1b[?62;22c", false},
    {"dcs_string", "\x1bP1$r0m\x1b\\", false},
    {"unknown_sequence", "\x1b[99z", false},
};

class IdleClock : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleClock, MovesOnlyForAKey) {
  const InputPolicy policy{true, false, nullptr};
  auto input = std::make_unique<KeyInput>();
  input->Reset();
  input->SetEscapeRule(EscapeRule::Network);
  EXPECT_EQ(input->LastKeyMs(), 0u);
  const auto arrive = [&](std::string_view bytes, std::uint64_t atMs) {
    const std::span<std::uint8_t> space = input->ReadSpace();
    std::copy(bytes.begin(), bytes.end(), space.begin());
    return input->Arrived(bytes.size(), atMs, policy);
  };
  arrive("a", 1000);
  EXPECT_EQ(input->LastKeyMs(), 1000u);
  EXPECT_EQ(arrive(GetParam().bytes, 5000), InputEvent::None);
  EXPECT_EQ(input->LastKeyMs(), GetParam().isKey ? 5000u : 1000u);
  // A key dropped from a full queue does not count either.
  std::vector<std::uint8_t> taken(KeyInput::QueueCodes);
  input->TakeKeys(taken);
  for (std::size_t i = 0; i < KeyInput::QueueCodes; ++i) arrive("b", 6000);
  arrive("c", 9000);
  EXPECT_EQ(input->DroppedKeys(), 1u);
  EXPECT_EQ(input->LastKeyMs(), 6000u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, IdleClock, ::testing::ValuesIn(IdleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyInputTest, TheEntrysKeyStringsAreDecoded) {
  input.SetKeys(TableOf(Cons25Entry));
  Arrive("\x7f\x08\x1b[M", InputPolicy{true, false, nullptr});
  EXPECT_EQ(Keys(), (std::vector<int>{0, ScanDelete, 8, 0, ScanF1}));
}

using enum InputEvent;

struct Arrival {
  std::uint64_t atMs;
  std::string_view bytes;  // empty: nothing arrives, the input is settled at atMs
  InputEvent event;
};

constexpr InputPolicy BreakIsKey{true, false, nullptr};
constexpr InputPolicy BreakNotYetAKey{false, false, nullptr};
constexpr InputPolicy Notice{true, true, nullptr};
constexpr InputPolicy NoticeBreakNotYetAKey{false, true, nullptr};

struct InputCase {
  const char* name;
  InputPolicy policy;
  std::vector<Arrival> arrivals;
  std::vector<int> keys;
  EscapeRule rule = EscapeRule::Local;
};

void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::string_view CtrlC = "\x03";
constexpr EscapeRule Network = EscapeRule::Network;

// A 300-byte DCS and a 300-byte CSI, each in two pieces.
const std::string DcsFirst = "\x1bP1;2|" + std::string(143, 'q');
const std::string DcsRest = std::string(148, 'q') + "\x1b\\";
const std::string CsiFirst = "\x1b[" + std::string(148, '1');
const std::string CsiRest = std::string(149, ';') + "m";

const InputCase InputCases[] = {
    {"two_ctrl_c_are_keys", BreakIsKey, {{0, CtrlC, None}, {100, CtrlC, None}}, {3, 3}},
    {"three_within_two_seconds_end_the_program",
     BreakIsKey,
     {{0, CtrlC, None}, {900, CtrlC, None}, {2000, CtrlC, ThreeBreaks}},
     {3, 3}},
    {"three_in_one_read_end_the_program", BreakIsKey, {{0, "\x03\x03\x03", ThreeBreaks}}, {3, 3}},
    {"three_over_more_than_two_seconds_are_keys",
     BreakIsKey,
     {{0, CtrlC, None}, {1000, CtrlC, None}, {2001, CtrlC, None}},
     {3, 3, 3}},
    {"only_the_last_three_count",
     BreakIsKey,
     {{0, CtrlC, None}, {1500, CtrlC, None}, {2501, CtrlC, None}, {3400, CtrlC, ThreeBreaks}},
     {3, 3, 3}},
    {"other_keys_between_count_for_nothing",
     BreakIsKey,
     {{0, "\x03z", None}, {500, "b\x03", None}, {1000, "\x1b[A\x03", ThreeBreaks}},
     {3, 122, 98, 3, 0, 72}},
    {"ctrl_c_before_it_is_a_key_interrupts", BreakNotYetAKey, {{0, "a\x03z", Interrupt}}, {97}},
    {"esc_at_the_size_notice_quits_once_settled",
     Notice,
     {{0, "\x1b", None}, {34, "", None}, {35, "", QuitNotice}},
     {}},
    {"ctrl_c_at_the_size_notice_quits", Notice, {{0, CtrlC, QuitNotice}}, {}},
    {"ctrl_c_at_the_size_notice_before_it_is_a_key_interrupts",
     NoticeBreakNotYetAKey,
     {{0, CtrlC, Interrupt}},
     {}},
    {"keys_at_the_size_notice_reach_the_program", Notice, {{0, "k\x1b[A", None}}, {107, 0, 72}},
    {"lone_esc_is_a_key_once_settled",
     BreakIsKey,
     {{0, "\x1b", None}, {34, "", None}, {35, "", None}},
     {27}},
    {"split_sequence_is_dropped_at_the_escape_timeout_and_its_rest_typed",
     BreakIsKey,
     {{0, "\x1b[1;5", None}, {35, "", None}, {200, "A", None}},
     {'A'}},
    // A caller across a network.
    {"network_lone_esc_is_a_key_after_a_longer_wait",
     BreakIsKey,
     {{0, "\x1b", None}, {35, "", None}, {99, "", None}, {100, "", None}},
     {27},
     Network},
    {"network_esc_and_the_rest_of_its_sequence_50_ms_later_are_one_key",
     BreakIsKey,
     {{0, "\x1b", None}, {50, "", None}, {50, "[A", None}},
     {0, ScanUp},
     Network},
    {"network_csi_split_by_200_ms_is_one_key",
     BreakIsKey,
     {{0, "\x1b[1;5", None}, {200, "", None}, {200, "A", None}},
     {0, ScanUp},
     Network},
    {"network_ss3_split_by_200_ms_is_one_key",
     BreakIsKey,
     {{0, "\x1bO", None}, {200, "", None}, {200, "D", None}},
     {0, ScanLeft},
     Network},
    {"network_dcs_split_by_200_ms_is_dropped_whole",
     BreakIsKey,
     {{0, DcsFirst, None}, {200, "", None}, {200, DcsRest, None}, {201, "z", None}},
     {'z'},
     Network},
    {"network_long_csi_split_by_200_ms_is_dropped_whole",
     BreakIsKey,
     {{0, CsiFirst, None}, {200, "", None}, {200, CsiRest, None}, {201, "z", None}},
     {'z'},
     Network},
    {"network_mouse_report_split_by_200_ms_is_dropped_whole",
     BreakIsKey,
     {{0, "\x1b[M ", None}, {200, "", None}, {200, "!!", None}, {201, "z", None}},
     {'z'},
     Network},
    {"network_string_waits_for_its_end_however_long",
     BreakIsKey,
     {{0, "\x1b]0;ti", None},
      {60000, "", None},
      {60000, "tle", None},
      {60001, "\a", None},
      {60002, "z", None}},
     {'z'},
     Network},
    {"network_string_end_split_after_its_escape",
     BreakIsKey,
     {{0, "\x1b_abc\x1b", None}, {500, "", None}, {500, "\\z", None}},
     {'z'},
     Network},
    {"network_utf8_character_split_by_200_ms",
     BreakIsKey,
     {{0, "\xc3", None}, {200, "", None}, {200, "\xa9", None}},
     {130},
     Network},
    {"network_esc_at_the_size_notice_quits_after_its_wait",
     Notice,
     {{0, "\x1b", None}, {99, "", None}, {100, "", QuitNotice}},
     {},
     Network},
};

class KeyInputTimings : public ::testing::TestWithParam<InputCase> {};

TEST_P(KeyInputTimings, AskTheBackEndAndQueueKeys) {
  const InputCase& c = GetParam();
  auto input = std::make_unique<KeyInput>();
  input->Reset();
  input->SetEscapeRule(c.rule);
  const InputPolicy& policy = c.policy;
  for (const Arrival& a : c.arrivals) {
    InputEvent event;
    if (a.bytes.empty()) {
      event = input->Settle(a.atMs, policy);
    } else {
      const std::span<std::uint8_t> space = input->ReadSpace();
      ASSERT_GE(space.size(), a.bytes.size());
      std::copy(a.bytes.begin(), a.bytes.end(), space.begin());
      event = input->Arrived(a.bytes.size(), a.atMs, policy);
    }
    EXPECT_EQ(event, a.event) << "at " << a.atMs << " ms";
  }
  std::vector<int> keys;
  std::uint8_t out[64];
  for (std::size_t n; (n = input->TakeKeys(out)) > 0;) keys.insert(keys.end(), out, out + n);
  EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyInputTimings, ::testing::ValuesIn(InputCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
