#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Decodes a whole byte string as the terminal would: key after key, the escape timeout taken
// as passed once the bytes run out. Returns every code, in order.
std::vector<int> DecodeAll(std::string_view text) {
  std::vector<int> codes;
  std::basic_string<std::uint8_t> bytes(text.begin(), text.end());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::span<const std::uint8_t> rest(bytes.data() + at, bytes.size() - at);
    DecodedKey k = DecodeKey(rest, false);
    if (k.status == KeyStatus::NeedMore) k = DecodeKey(rest, true);
    EXPECT_NE(k.status, KeyStatus::NeedMore);
    EXPECT_GT(k.length, 0u);
    if (k.status == KeyStatus::Complete) {
      for (int i = 0; i < k.count; ++i) codes.push_back(k.codes[i]);
    }
    at += k.length;
  }
  return codes;
}

struct KeyCase {
  const char* name;
  std::string_view bytes;
  std::vector<int> codes;
};

class KeySequences : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeySequences, DecodeToPcCodes) {
  EXPECT_EQ(DecodeAll(GetParam().bytes), GetParam().codes) << GetParam().name;
}

const KeyCase Cases[] = {
    {"printable", "aZ9 ~", {'a', 'Z', '9', ' ', '~'}},
    {"enter", "\r", {13}},
    {"backspace_del", "\x7f", {8}},
    {"backspace_ctrl_h", "\x08", {8}},
    {"ctrl_c_and_tab", "\x03\t", {3, 9}},
    {"nul_dropped", std::string_view("a\0b", 3), {'a', 'b'}},
    {"lone_escape", "\x1b", {27}},
    {"escape_then_escape_key", "\x1b\x1b[A", {27, 0, 72}},
    {"csi_arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
    {"ss3_arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {0, 72, 0, 80, 0, 77, 0, 75}},
    {"home_end_letters", "\x1b[H\x1b[F\x1bOH\x1bOF", {0, 71, 0, 79, 0, 71, 0, 79}},
    {"tilde_keys",
     "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
     {0, 71, 0, 82, 0, 83, 0, 79, 0, 73, 0, 81, 0, 71, 0, 79}},
    {"f1_f4_ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
    {"f1_f5_rxvt", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
    {"f6_f10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
    {"linux_console_f1_f5",
     "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
    {"modifiers_ignored",
     "\x1b[1;5A\x1b[3;2~\x1b[1;2P\x1bO5S\x1b[21;8~",
     {0, 72, 0, 83, 0, 59, 0, 62, 0, 68}},
    {"rxvt_shift_and_control", "\x1b[2$\x1b[3^\x1b[5@", {0, 82, 0, 83, 0, 73}},
    {"unknown_csi_dropped", "\x1b[2J\x1b[E\x1b[Zx\x1b[22~\x1b[12;40R", {'x'}},
    {"private_reply_dropped", "\x1b[?62;22cq\x1b[?2026;2$y", {'q'}},
    {"paste_markers_dropped_text_kept", "\x1b[200~hi\r\x1b[201~", {'h', 'i', 13}},
    {"osc_and_dcs_replies_dropped",
     "\x1b]4;1;rgb:aa/00/00\x07"
     "a\x1bP1$r0m\x1b\\b",
     {'a', 'b'}},
    {"alt_letter_dropped", "\x1bxy", {'y'}},
    {"csi_broken_by_control", "\x1b[1\r", {13}},
    {"unknown_ss3_dropped", "\x1bOzk", {'k'}},
    {"utf8_to_cp437", "\xc3\xa9\xc3\x84\xe2\x96\x91", {130, 142, 176}},
    {"utf8_without_cp437_glyph_dropped", "\xe2\x82\xac!\xf0\x9f\x98\x80", {'!'}},
    {"utf8_cp437_control_picture_dropped", "\xe2\x98\xba.", {'.'}},
    {"stray_utf8_bytes_dropped", "\x80\xbf\xc0\xff\xc3z", {'z'}},
    {"truncated_utf8_at_end_dropped", "a\xe2\x96", {'a'}},
    {"truncated_csi_at_end_dropped", "b\x1b[1;", {'b'}},
};

INSTANTIATE_TEST_SUITE_P(Table, KeySequences, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a multi-byte key asks for more bytes, so a key split across reads is kept.
TEST(KeyDecoder, EveryPrefixOfASplitSequenceNeedsMore) {
  const std::string_view sequences[] = {"\x1b[1;5A",    "\x1bOP",         "\x1b[21~", "\x1b[[E",
                                        "\xe2\x96\x91", "\x1b]0;t\x1b\\", "\x1b[200~"};
  for (std::string_view s : sequences) {
    std::basic_string<std::uint8_t> bytes(s.begin(), s.end());
    for (std::size_t n = 1; n < bytes.size(); ++n) {
      DecodedKey k = DecodeKey(std::span<const std::uint8_t>(bytes.data(), n), false);
      EXPECT_EQ(k.status, KeyStatus::NeedMore) << "prefix " << n << " of " << s.substr(1);
    }
    DecodedKey whole = DecodeKey(std::span<const std::uint8_t>(bytes), false);
    EXPECT_NE(whole.status, KeyStatus::NeedMore);
    EXPECT_EQ(whole.length, bytes.size());
  }
}

TEST(KeyDecoder, LoneEscapeWaitsUntilNoMoreBytes) {
  const std::uint8_t esc[] = {0x1b};
  EXPECT_EQ(DecodeKey(esc, false).status, KeyStatus::NeedMore);
  DecodedKey k = DecodeKey(esc, true);
  EXPECT_EQ(k.status, KeyStatus::Complete);
  EXPECT_EQ(k.count, 1);
  EXPECT_EQ(k.codes[0], 27);
}

TEST(KeyDecoder, OverlongUnterminatedSequenceIsDropped) {
  std::basic_string<std::uint8_t> bytes = {0x1b, ']'};
  bytes.append(MaxSequenceBytes, 'x');
  DecodedKey k = DecodeKey(std::span<const std::uint8_t>(bytes), false);
  EXPECT_EQ(k.status, KeyStatus::NotAKey);
  EXPECT_EQ(k.length, bytes.size());
}

}  // namespace
