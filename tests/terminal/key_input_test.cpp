#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/input.h"
#include "tests/terminal/terminfo_entries.h"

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

}  // namespace
