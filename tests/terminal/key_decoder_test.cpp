/*
 * Checks how DecodeKey turns terminal input into PC key codes, and which terminfo strings
 * AddTerminalKey accepts into a table. Type plays the reading side: it collects reads of a chosen
 * size, decodes as far as possible, and carries unread bytes and decoder state over to the next
 * read. The table of cases goes through it at several read sizes, with a key table built from a
 * terminfo entry where a case names one. The tests after that call DecodeKey directly to look at
 * its status, length and next state.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/terminal/terminfo_entries.h"

namespace {

// With no entry strings, the decoder has only the sequences it knows by itself.
const KeyTable NoEntry{};

struct Typed {
  std::vector<int> codes;
  std::size_t mostHeld = 0;  // bytes held between reads, at most
};

// Types a byte string as the terminal would send it, `readBytes` at a time: the decoder takes
// what it can after each read, holding the rest (and its state) for the next, and once the
// bytes run out the escape timeout is taken as passed. Returns every code, in order.
Typed Type(std::string_view text, const KeyTable& table, std::size_t readBytes) {
  Typed typed;
  std::basic_string<std::uint8_t> held;
  DecoderState state = DecoderState::Ground;
  // Decodes from the front of `held` until the bytes run out or the decoder asks for more. `at`
  // counts the bytes used up, and only those are erased at the end.
  auto decode = [&](bool noMoreBytes) {
    std::size_t at = 0;
    while (at < held.size()) {
      std::span<const std::uint8_t> rest(held.data() + at, held.size() - at);
      const DecodedKey k = DecodeKey(rest, table, noMoreBytes, state);
      if (k.status == KeyStatus::NeedMore) {
        // Once nothing more can come, the decoder has to settle every byte; asking for more here
        // would leave input stuck.
        EXPECT_FALSE(noMoreBytes);
        break;
      }
      EXPECT_GT(k.length, 0u);
      EXPECT_LE(k.length, rest.size());
      // The EXPECT checks above do not stop the test. A length of 0 would loop without end and one
      // past `rest` would run off the buffer, so the pass gives up instead.
      if (k.length == 0 || k.length > rest.size()) {
        held.clear();
        return;
      }
      // Any other status also uses up its bytes and sets the next state, but yields no codes.
      if (k.status == KeyStatus::Complete) {
        for (int i = 0; i < k.count; ++i) typed.codes.push_back(k.codes[i]);
      }
      state = k.next;
      at += k.length;
    }
    held.erase(0, at);
  };
  for (std::size_t i = 0; i < text.size(); i += readBytes) {
    const std::string_view part = text.substr(i, readBytes);
    held.append(part.begin(), part.end());
    decode(false);
    // Measured after decoding, so it counts what is carried over between reads and not the size of
    // a read.
    typed.mostHeld = std::max(typed.mostHeld, held.size());
  }
  // Stands for the escape timeout: a lone ESC becomes a key here, and a cut-off sequence is
  // dropped.
  decode(true);
  EXPECT_TRUE(held.empty());
  return typed;
}

std::string Repeat(std::string_view s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
  const EntryStrings* entry = nullptr;  // the terminfo entry's key strings, if any
};

// GoogleTest finds this overload by argument type and prints the name for a failing case rather
// than its raw members.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class KeySequences : public ::testing::TestWithParam<KeyCase> {};

// Whether the bytes come in one read or split anywhere, they give the same keys, and no more
// than a sequence's worth of them is ever held.
TEST_P(KeySequences, DecodeToPcCodesHoweverTheReadsSplitThem) {
  const KeyCase& c = GetParam();
  const KeyTable table = c.entry ? TableOf(*c.entry) : NoEntry;
  // 4096 brings all but the longest input in one read, and 1 cuts at every byte. 2, 3 and 7 put
  // the cuts at changing places within a sequence, and 255 cuts the long strings and sequences.
  for (std::size_t readBytes : {std::size_t{4096}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                std::size_t{7}, std::size_t{255}}) {
    const Typed typed = Type(c.bytes, table, readBytes);
    EXPECT_EQ(typed.codes, c.codes) << "reads of " << readBytes;
    EXPECT_LT(typed.mostHeld, MaxSequenceBytes) << "reads of " << readBytes;
  }
}

// An extended key gives two codes, 0 and its scan code, so ESC [ A for the up arrow expects 0, 72.
// Cases that drop something often put a plain key after it, to show that decoding goes on at the
// right byte. An ESC [ M report takes the next three bytes whatever they are: in ESC [ M q x e k
// only the k is a key. Cons25Entry makes ESC [ M itself a key, and then a and b after it are typed
// text. Some literals are split because a hex escape would otherwise take in the letter that
// follows it.
const KeyCase Cases[] = {
    {"printable", "aZ9 ~", {'a', 'Z', '9', ' ', '~'}},
    {"enter", "\r", {13}},
    {"backspace_del", "\x7f", {8}},
    {"backspace_ctrl_h", "\x08", {8}},
    {"ctrl_c_and_tab", "\x03\t", {3, 9}},
    {"nul_dropped", std::string("a\0b", 3), {'a', 'b'}},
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
    {"keypad_in_application_mode",
     "\x1bOp\x1bOy\x1bOM\x1bOk\x1bOm\x1bOn\x1bOo\x1bOj",
     {'0', '9', 13, '+', '-', '.', '/', '*'}},
    {"bare_csi_p_to_s_dropped", "\x1b[Pa\x1b[Sb", {'a', 'b'}},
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

    // Mouse reports, whatever their bytes.
    {"x10_mouse_report_dropped", "\x1b[M !!k", {'k'}},
    {"x10_mouse_report_of_any_bytes_dropped", "\x1b[M\x03\x1b\xffk\x1b[Mqxek", {'k', 'k'}},
    {"sgr_mouse_press_and_release_dropped",
     "\x1b[<0;12;5M\x1b[<0;12;5ma\x1b[<64;300;99Mb",
     {'a', 'b'}},
    {"mouse_report_cut_short_at_end_dropped", "c\x1b[M!", {'c'}},

    // Strings and sequences too long to hold, dropped whole.
    {"long_osc_ended_by_bel", "\x1b]0;" + std::string(5000, 'x') + "\x07k", {'k'}},
    {"long_osc_ended_by_st", "\x1b]" + std::string(3000, 'y') + "\x1b\\k", {'k'}},
    {"long_dcs_apc_pm_sos",
     "\x1bP" + std::string(700, 'd') + "\x1b\\\x1b_" + std::string(300, 'a') + "\x07\x1b^" +
         std::string(400, 'p') + "\x07\x1bX" + std::string(1000, 's') + "\x1b\\k",
     {'k'}},
    {"long_string_cut_off_by_a_key", "\x1b]" + std::string(900, 'x') + "\x1b[A", {0, 72}},
    {"long_unterminated_string_at_end_dropped", "\x1b]" + std::string(900, 'x'), {}},
    {"long_csi_dropped_up_to_its_final_byte", "\x1b[" + Repeat("1;", 600) + "mk", {'k'}},
    {"long_private_csi_dropped", "\x1b[?" + std::string(2000, '9') + "$yk", {'k'}},
    {"long_csi_broken_by_control", "\x1b[" + std::string(600, '1') + "\r", {13}},
    {"long_ss3_dropped", "\x1bO" + std::string(400, '5') + "Pk", {'k'}},

    // The entry's key strings come first.
    {"st_editing_keys_in_keypad_mode",
     "\x1b[2~\x1b[3~\x1b[1~\x1b[4~\x1b[5~\x1b[6~",
     {0, 82, 0, 83, 0, 71, 0, 79, 0, 73, 0, 81},
     &StEntry},
    {"st_delete_and_insert_outside_keypad_mode_dropped", "\x1b[Px\x1b[4hy", {'x', 'y'}, &StEntry},
    {"st_cursor_and_function_keys",
     "\x1bOA\x1b[A\x1bOP\x1b[15~\x1b[21~\x7f",
     {0, 72, 0, 72, 0, 59, 0, 63, 0, 68, 8},
     &StEntry},
    {"xterm_home_end", "\x1bOH\x1bOF\x1b[H\x1b[F", {0, 71, 0, 79, 0, 71, 0, 79}, &XtermEntry},
    {"rxvt_home_end_and_f1", "\x1b[7~\x1b[8~\x1b[11~", {0, 71, 0, 79, 0, 59}, &RxvtUnicodeEntry},
    {"linux_f1", "\x1b[[A\x1b[[E", {0, 59, 0, 63}, &LinuxEntry},
    {"csi_p_is_delete_where_the_entry_says_so",
     "\x1b[P\x1b[139q\x1b[010q",
     {0, 83, 0, 82, 0, 68},
     &AixtermEntry},
    {"entry_backspace_ctrl_h_and_delete_del", "\x08\x7f", {8, 0, 83}, &Cons25Entry},
    {"entry_f1_csi_m_is_no_mouse_report", "\x1b[Mab\x1b[V", {0, 59, 'a', 'b', 0, 68}, &Cons25Entry},
    {"entry_escape_letter_cursor_keys",
     "\x1b"
     "A\x1b"
     "D\x1b?x",
     {0, 72, 0, 75, 0, 67},
     &Vt52Entry},
    {"entry_string_introducer_stays_one", "\x1bP1$r0m\x1b\\z", {'z'}, &Vt52Entry},
    {"entry_keys_keep_lone_escape", "\x1b", {27}, &StEntry},
    {"entry_keeps_strings_dropped",
     "\x1b]" + std::string(600, 'x') + "\x07\x1b[3~",
     {0, 83},
     &StEntry},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, KeySequences, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a multi-byte key asks for more bytes, so a key split across reads is kept.
TEST(KeyDecoder, EveryPrefixOfASplitSequenceNeedsMore) {
  struct Split {
    std::string_view bytes;
    const KeyTable& table;
  };
  // Named objects, since Split keeps only a reference to its table.
  const KeyTable st = TableOf(StEntry);
  const KeyTable aixterm = TableOf(AixtermEntry);
  const Split splits[] = {
      {"\x1b[1;5A", NoEntry}, {"\x1bOP", NoEntry},       {"\x1b[21~", NoEntry},
      {"\x1b[[E", NoEntry},   {"\xe2\x96\x91", NoEntry}, {"\x1b]0;t\x1b\\", NoEntry},
      {"\x1b[200~", NoEntry}, {"\x1b[M !!", NoEntry},    {"\x1b[<0;12;5M", NoEntry},
      {"\x1b[3~", st},        {"\x1b[139q", aixterm}};
  for (const Split& s : splits) {
    // Covers each proper prefix, from the first byte alone to all but the last.
    for (std::size_t n = 1; n < s.bytes.size(); ++n) {
      DecodedKey k = DecodeKey(Bytes(s.bytes.substr(0, n)), s.table, false);
      EXPECT_EQ(k.status, KeyStatus::NeedMore) << "prefix " << n << " of " << s.bytes.substr(1);
    }
    DecodedKey whole = DecodeKey(Bytes(s.bytes), s.table, false);
    // Some of these are keys and others, such as the mouse reports, are dropped, so the check is
    // only that the decoder has decided and used every byte.
    EXPECT_NE(whole.status, KeyStatus::NeedMore);
    EXPECT_EQ(whole.length, s.bytes.size());
  }
}

TEST(KeyDecoder, LoneEscapeWaitsUntilNoMoreBytes) {
  const std::uint8_t esc[] = {0x1b};
  // A single ESC may be the key or the start of a sequence, and only the end of input tells them
  // apart.
  EXPECT_EQ(DecodeKey(esc, NoEntry, false).status, KeyStatus::NeedMore);
  DecodedKey k = DecodeKey(esc, NoEntry, true);
  EXPECT_EQ(k.status, KeyStatus::Complete);
  EXPECT_EQ(k.count, 1);
  EXPECT_EQ(k.codes[0], 27);
}

// Past MaxSequenceBytes a string is dropped so far and the decoder goes on inside it; an
// escape at the end is kept, as it may begin the string terminator.
TEST(KeyDecoder, OverlongStringIsDroppedSoFarAndFollowed) {
  std::string bytes = "\x1b]" + std::string(MaxSequenceBytes, 'x') + "\x1b";
  DecodedKey k = DecodeKey(Bytes(bytes), NoEntry, false);
  EXPECT_EQ(k.status, KeyStatus::NotAKey);
  // The bytes are the two of the introducer, MaxSequenceBytes of text and a final ESC; all but
  // that ESC are used up.
  EXPECT_EQ(k.length, bytes.size() - 1);
  EXPECT_EQ(k.next, DecoderState::InString);
  // The state has to be handed back in by the caller. Without InString, this ESC would be read as
  // the start of a new key.
  k = DecodeKey(Bytes("\x1b"), NoEntry, false, DecoderState::InString);
  EXPECT_EQ(k.status, KeyStatus::NeedMore);
  k = DecodeKey(Bytes("\x1b\\"), NoEntry, false, DecoderState::InString);
  EXPECT_EQ(k.status, KeyStatus::NotAKey);
  EXPECT_EQ(k.length, 2);
  EXPECT_EQ(k.next, DecoderState::Ground);
  // Nothing more coming ends it.
  k = DecodeKey(Bytes("yyy"), NoEntry, true, DecoderState::InString);
  EXPECT_EQ(k.length, 3);
  EXPECT_EQ(k.next, DecoderState::Ground);
}

TEST(KeyDecoder, EntryStringsThatTypingNeedsAreLeftOut) {
  KeyTable table;
  // Single bytes that typing itself produces, plain text, a UTF-8 character, the two-byte openings
  // of longer sequences, and a sequence of 18 bytes. Were ESC [ accepted as a key, the start of
  // each arrow key's ESC [ A form would already match it.
  const std::string_view leftOut[] = {"",
                                      "a",
                                      "\r",
                                      "\t",
                                      "\x1b",
                                      "\x03",
                                      "ab",
                                      "\xc3\xa9",
                                      "\x1b[",
                                      "\x1bO",
                                      "\x1bP",
                                      "\x1b]",
                                      "\x1b[123456789012345~"};
  for (std::string_view s : leftOut) AddTerminalKey(table, Bytes(s), 0, ScanUp);
  EXPECT_EQ(table.count, 0u);
  // DEL is accepted although it is a single byte, because some entries send it for the Delete key.
  // The decoder's own reading of it is backspace, code 8.
  AddTerminalKey(table, Bytes("\x7f"), 0, ScanDelete);
  AddTerminalKey(table, Bytes("\x1bOw"), 0, ScanEnd);
  EXPECT_EQ(table.count, 2u);
  // Without the entry, ESC O w falls in the keypad range, where ESC O p is '0' and ESC O y is '9'.
  // The entry's string has to win over that.
  const DecodedKey end = DecodeKey(Bytes("\x1bOw"), table, false);
  EXPECT_EQ(end.codes[1], ScanEnd);  // and not the keypad's 7
}

}  // namespace
