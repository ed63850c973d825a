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
};

void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::string_view CtrlC = "\x03";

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
};

class KeyInputTimings : public ::testing::TestWithParam<InputCase> {};

TEST_P(KeyInputTimings, AskTheBackEndAndQueueKeys) {
  const InputCase& c = GetParam();
  auto input = std::make_unique<KeyInput>();
  input->Reset();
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
