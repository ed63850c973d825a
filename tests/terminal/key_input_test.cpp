// The terminal's input on a virtual clock: bytes arrive at given times under a policy (Ctrl-C a
// key or not, the size notice shown, the start-up queries open); what each arrival, or the
// settling of an unfinished sequence, asks of the back end, and the PC key codes queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/input.h"

void PrintTo(InputEvent e, std::ostream* os) {
  constexpr const char* Names[] = {"None", "Interrupt", "ThreeBreaks", "QuitNotice"};
  *os << Names[static_cast<int>(e)];
}

namespace {

using enum InputEvent;

struct Arrival {
  std::uint64_t atMs;
  std::string_view bytes;  // empty: nothing arrives, the input is settled at atMs
  InputEvent event;
};

// How the decoded keys are taken.
struct Policy {
  bool breakIsKey;
  bool noticeShown;
  bool queriesOpen;
};

constexpr Policy BreakIsKey{true, false, false};
constexpr Policy BreakNotYetAKey{false, false, false};
constexpr Policy Notice{true, true, false};
constexpr Policy NoticeBreakNotYetAKey{false, true, false};
constexpr Policy QueriesOpen{false, false, true};

struct InputCase {
  const char* name;
  Policy policy;
  std::vector<Arrival> arrivals;
  std::vector<int> keys;
  bool queriesDone = false;  // their last answer was taken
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
    {"the_last_three_count",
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
    {"no_keys_while_the_queries_are_open",
     QueriesOpen,
     {{0, "a\x03\x1b[A", None}, {10, "\x1b[?62;22c", None}, {50, "", None}},
     {},
     true},
};

class KeyInputTimings : public ::testing::TestWithParam<InputCase> {};

TEST_P(KeyInputTimings, AskTheBackEndAndQueueKeys) {
  const InputCase& c = GetParam();
  KeyInput input;
  input.Reset();
  ProbeReplies replies;
  const InputPolicy policy{c.policy.breakIsKey, c.policy.noticeShown,
                           c.policy.queriesOpen ? &replies : nullptr};
  for (const Arrival& a : c.arrivals) {
    InputEvent event;
    if (a.bytes.empty()) {
      event = input.Settle(a.atMs, policy);
    } else {
      const std::span<std::uint8_t> space = input.ReadSpace();
      ASSERT_GE(space.size(), a.bytes.size());
      std::copy(a.bytes.begin(), a.bytes.end(), space.begin());
      event = input.Arrived(a.bytes.size(), a.atMs, policy);
    }
    EXPECT_EQ(event, a.event) << "at " << a.atMs << " ms";
  }
  std::vector<int> keys;
  std::uint8_t out[64];
  for (std::size_t n; (n = input.TakeKeys(out)) > 0;) keys.insert(keys.end(), out, out + n);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(replies.done, c.queriesDone);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyInputTimings, ::testing::ValuesIn(InputCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
