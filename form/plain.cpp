// The plain front end. One question at a time: its prompt is written, and the reader of its
// field is started; each time the reader waits for a key and the current answer line is used
// up, PlainNextKeys says why the question is asked again (when it is), writes the prompt and
// reads the next line. Once the reader returns, the rest of the line is dropped and named, and
// the stored answer is said.
//
// A comment block takes its lines one by one. A line is typed as it is, so that the block wraps
// it as it would on the page; before a further line the current block line is filled with
// blanks, as an applicant would type them, until the block moves on to its next line. An empty
// line is an Enter.
#include "form/plain.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "form/answers.h"
#include "form/pages.h"
#include "input/field_readers.h"

namespace {

constexpr std::uint8_t Enter = 13;
constexpr std::uint8_t Blank = ' ';

// What the question being asked is.
struct Question {
  FieldKind kind;
  std::string_view label;
  std::string_view question;  // what a short label belongs to, or empty
  std::uint8_t entry;         // place among fields of one label, or 0
  std::uint8_t maxLength;     // text fields
  const MemoLayout* memo;     // memo blocks
  Destination to;             // memo blocks: the lines read back while the block is typed
};

struct Plain {
  PlainLink* link = nullptr;
  int questionNumber = 0;  // of the run, from 1
  Question asked{};
  int linesGiven = 0;  // answer lines typed into the current question
  std::array<char, MaxPlainLine> line{};
  std::size_t lineLength = 0;
  // The keys of the current line, and how far the reader has taken them.
  std::array<std::uint8_t, MaxPlainLine + 1> keys{};
  std::size_t keyCount = 0;
  std::size_t keyNext = 0;
  std::size_t leftOut = 0;  // bytes of the line that are no key
  // Comment blocks.
  std::size_t memoLine = 1;        // the block line the reader is on, from 1
  bool memoLineEmpty = true;       // nothing typed or carried onto it yet
  bool padding = false;            // blanks are being typed to reach the next block line
  bool enterTyped = false;         // the last key handed over was the line's Enter
  std::size_t paddedFrom = 0;      // the block line being filled
  std::size_t memoCharacters = 0;  // characters other than blanks typed into the block
};

Plain plain;

void Write(std::string_view text) {
  plain.link->Write(text);
}

void WriteNumber(std::size_t n) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
  Write(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

// The label without the colon or full stop that closes it on the page.
std::string_view Bare(std::string_view label) {
  while (!label.empty() && (label.back() == ':' || label.back() == '.' || label.back() == ' ')) {
    label.remove_suffix(1);
  }
  return label;
}

void WriteName(const Question& q) {
  if (!q.question.empty()) {
    Write(q.question);
    Write(" ");
  }
  Write(Bare(q.label));
  if (q.entry != 0) {
    Write(", ");
    WriteNumber(q.entry);
  }
}

std::size_t MemoWidth(const MemoLayout& layout, std::size_t line) {
  return line == 1 ? layout.firstWidth : layout.laterWidth;
}

// The line of the block the reader is on: each line is stored as the block leaves it, and a
// line left for the next one always keeps a character.
std::size_t CurrentMemoLine(const Question& q) {
  std::size_t stored = 0;
  while (stored + 1 < q.to.lineCount && *q.to.lines[stored].length > 0) ++stored;
  return stored + 1;
}

void WriteLimit(const Question& q) {
  switch (q.kind) {
    case FieldKind::Text:
      Write("up to ");
      WriteNumber(q.maxLength);
      Write(q.maxLength == 1 ? " character" : " characters");
      return;
    case FieldKind::Phone:
      Write("10 characters, (###)###-####");
      return;
    case FieldKind::Date:
      Write("6 characters, ##/##/##");
      return;
    case FieldKind::YesNo:
      Write("Y/N");
      return;
    case FieldKind::Sex:
      Write("M/F");
      return;
    case FieldKind::Memo: {
      // A line is typed on the block line after one that already holds text.
      const std::size_t line = plain.memoLineEmpty || plain.memoLine == q.memo->lineCount
                                   ? plain.memoLine
                                   : plain.memoLine + 1;
      Write("line ");
      WriteNumber(line);
      Write(" of ");
      WriteNumber(q.memo->lineCount);
      Write(", up to ");
      WriteNumber(MemoWidth(*q.memo, line));
      Write(" characters, an empty line ends");
      return;
    }
  }
}

void Prompt(const Question& q) {
  WriteName(q);
  // "Sex (M/F):" names its own limit.
  const bool limitInLabel = q.kind == FieldKind::Sex && Bare(q.label).ends_with("(M/F)");
  if (!limitInLabel) {
    Write(" (");
    WriteLimit(q);
    Write(")");
  }
  Write(": ");
}

// Why the reader still waits after the whole line was typed into it.
void SayAskedAgain(const Question& q) {
  switch (q.kind) {
    case FieldKind::Text:
      PlainSay("an answer is needed, asked again");
      return;
    case FieldKind::Phone:
      PlainSay("not yet 10 characters, type the rest");
      return;
    case FieldKind::Date:
      PlainSay("not yet 6 characters, type the rest");
      return;
    case FieldKind::YesNo:
      PlainSay("not a Y or N, asked again");
      return;
    case FieldKind::Sex:
      PlainSay("not an M or F, asked again");
      return;
    case FieldKind::Memo:
      PlainSay(q.memo->emptyEnterIgnoredOnEveryLine || plain.memoLine == 1
                   ? "this line needs a character before the block can end, asked again"
                   : "asked again");
      return;
  }
}

[[noreturn]] void AnswersEnded() {
  Write("\n");
  Write("halcyon: the answers ended at question ");
  WriteNumber(static_cast<std::size_t>(plain.questionNumber));
  Write(" (");
  WriteName(plain.asked);
  Write(")\n");
  plain.link->Quit(1);
  std::abort();  // Quit does not return
}

// Reads the next answer line; bytes that are no printable ASCII key are left out.
void TakeLine(bool withEnter) {
  std::size_t length = 0;
  if (!plain.link->ReadLine(plain.line, length)) AnswersEnded();
  if (length > 0 && plain.line[length - 1] == '\r') --length;
  plain.lineLength = length;
  plain.keyCount = 0;
  plain.keyNext = 0;
  plain.leftOut = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto ch = static_cast<std::uint8_t>(plain.line[i]);
    if (ch >= 32 && ch <= 126) {
      plain.keys[plain.keyCount++] = ch;
    } else {
      ++plain.leftOut;
    }
  }
  if (withEnter) plain.keys[plain.keyCount++] = Enter;
  ++plain.linesGiven;
  if (plain.leftOut > 0) {
    Write("left out ");
    WriteNumber(plain.leftOut);
    PlainSay(plain.leftOut == 1 ? " character that is not plain ASCII"
                                : " characters that are not plain ASCII");
  }
}

std::size_t Hand(std::span<std::uint8_t> out) {
  const std::uint8_t key = plain.keys[plain.keyNext++];
  out[0] = key;
  if (plain.asked.kind == FieldKind::Memo) {
    plain.enterTyped = key == Enter;
    if (key != Enter) plain.memoLineEmpty = false;
    if (key != Enter && key != Blank) ++plain.memoCharacters;
  }
  return 1;
}

// Follows the block from line to line: a break that carried nothing leaves the new line empty
// (the line it left is stored at its full width, ending in the blank it was cut at).
void FollowMemo() {
  const Question& q = plain.asked;
  const std::size_t now = CurrentMemoLine(q);
  if (now == plain.memoLine) return;
  const std::size_t left = *q.to.lines[now - 2].length;
  plain.memoLineEmpty = left == MemoWidth(*q.memo, now - 1);
  plain.memoLine = now;
}

std::size_t NextMemoKeys(std::span<std::uint8_t> out) {
  const Question& q = plain.asked;
  FollowMemo();
  if (plain.padding) {
    if (plain.memoLine == plain.paddedFrom) {
      out[0] = Blank;
      return 1;
    }
    plain.padding = false;
    plain.memoLineEmpty = true;
  }
  if (plain.keyNext < plain.keyCount) return Hand(out);
  if (plain.enterTyped) SayAskedAgain(q);
  for (;;) {
    Prompt(q);
    TakeLine(false);
    if (plain.keyCount == 0) {
      plain.keys[plain.keyCount++] = Enter;
      return Hand(out);
    }
    if (plain.memoLineEmpty) return Hand(out);
    if (plain.memoLine < q.memo->lineCount) {
      plain.padding = true;
      plain.paddedFrom = plain.memoLine;
      out[0] = Blank;
      return 1;
    }
    PlainSay("the block has no more lines; an empty line ends it, asked again");
  }
}

void SayFlag(Flag flag, std::string_view yes, std::string_view no) {
  PlainSay(flag != 0 ? yes : no);
}

void SayText(std::string_view text) {
  PlainSay(text);
}

// Names what the reader did not take of the last line: keys it passed over before the answer
// key of a one-key field, and whatever was left after the answer was complete.
void SayDropped(const Question& q, std::size_t storedLength) {
  const std::size_t typed = plain.keyCount - 1;  // without the Enter
  const std::size_t rest = plain.keyCount - plain.keyNext;
  switch (q.kind) {
    case FieldKind::Text:
      if (storedLength < typed) {
        Write("cut to ");
        WriteNumber(q.maxLength);
        PlainSay(" characters");
      }
      return;
    case FieldKind::Phone:
    case FieldKind::Date:
      if (rest > 1) {
        Write("cut to ");
        WriteNumber(q.kind == FieldKind::Phone ? 10 : 6);
        PlainSay(" characters");
      }
      return;
    case FieldKind::YesNo:
    case FieldKind::Sex: {
      const std::string_view line(reinterpret_cast<const char*>(plain.keys.data()), typed);
      if (plain.keyNext > 1) {
        Write("passed over \"");
        Write(line.substr(0, plain.keyNext - 1));
        PlainSay(q.kind == FieldKind::YesNo ? "\", not a Y or N" : "\", not an M or F");
      }
      if (rest > 1) {
        Write("not used: \"");
        Write(line.substr(plain.keyNext));
        PlainSay("\"");
      }
      return;
    }
    case FieldKind::Memo:
      return;
  }
}

void Begin(const Question& q) {
  ++plain.questionNumber;
  plain.asked = q;
  plain.linesGiven = 0;
  plain.keyCount = 0;
  plain.keyNext = 0;
  plain.memoLine = 1;
  plain.memoLineEmpty = true;
  plain.padding = false;
  plain.enterTyped = false;
  plain.memoCharacters = 0;
}

void SayMemo(const Question& q) {
  // Wrapping moves words but keeps every character other than a blank; what is missing did not
  // fit once the block's last line was full.
  std::size_t stored = 0;
  for (std::size_t k = 0; k < q.to.lineCount; ++k) {
    for (char c : q.to.lines[k].View()) stored += c != ' ' ? 1 : 0;
  }
  if (plain.memoCharacters > stored) {
    const std::size_t dropped = plain.memoCharacters - stored;
    WriteNumber(dropped);
    PlainSay(dropped == 1 ? " character did not fit in the block and was left out"
                          : " characters did not fit in the block and were left out");
  }
  std::size_t last = 0;
  for (std::size_t k = 0; k < q.to.lineCount; ++k) {
    if (*q.to.lines[k].length > 0) last = k + 1;
  }
  for (std::size_t k = 0; k < last; ++k) {
    WriteName(q);
    Write(", line ");
    WriteNumber(k + 1);
    Write(": ");
    PlainSay(q.to.lines[k].View());
  }
}

void AskField(const PageField& field, ApplicantAnswers& answers) {
  const Destination to = field.destination(answers);
  Begin({field.kind, field.label, field.question, field.entry, field.maxLength, field.memo, to});
  const Question& q = plain.asked;
  ReadPageField(field, answers);
  if (q.kind == FieldKind::Memo) {
    SayMemo(q);
    return;
  }
  const std::size_t storedLength = to.text.length != nullptr ? *to.text.length : 0;
  SayDropped(q, storedLength);
  // The answer is said under the label's name alone: "Sex: Male", not "Sex (M/F): Male".
  if (q.kind == FieldKind::Sex && Bare(q.label).ends_with(" (M/F)")) {
    const std::string_view name = Bare(q.label);
    Write(name.substr(0, name.size() - std::string_view(" (M/F)").size()));
  } else {
    WriteName(q);
  }
  Write(": ");
  switch (q.kind) {
    case FieldKind::YesNo:
      SayFlag(*to.flag, "Yes", "No");
      break;
    case FieldKind::Sex:
      SayFlag(*to.flag, "Male", "Female");
      break;
    default:
      SayText(to.text.View());
      break;
  }
}

bool AskPageOk() {
  Begin({FieldKind::YesNo, PageOkLabel, {}, 0, 0, nullptr, {}});
  Flag pageOk = 0;
  ReadYesNo(pageOk);
  SayDropped(plain.asked, 0);
  Write(Bare(PageOkLabel));
  Write(": ");
  SayFlag(pageOk, "Yes", "No");
  return pageOk != 0;
}

}  // namespace

void PlainStart(PlainLink& link) {
  plain = Plain{};
  plain.link = &link;
}

void PlainSay(std::string_view line) {
  Write(line);
  Write("\n");
}

std::size_t PlainNextKeys(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (plain.asked.kind == FieldKind::Memo && plain.asked.memo != nullptr) return NextMemoKeys(out);
  if (plain.keyNext < plain.keyCount) return Hand(out);
  if (plain.linesGiven > 0) SayAskedAgain(plain.asked);
  Prompt(plain.asked);
  TakeLine(true);
  return Hand(out);
}

void AskPage(PageId id, ApplicantAnswers& answers) {
  const PageDescription& page = DescribePage(id);
  for (;;) {
    Write("\nPage ");
    WriteNumber(static_cast<std::size_t>(id) + 1);
    PlainSay(" of 5");
    for (const PageField& field : page.fields) {
      if (!field.heading.empty()) {
        Write("\n");
        PlainSay(Bare(field.heading));
      }
      if (IsAsked(page, field, answers)) AskField(field, answers);
    }
    if (AskPageOk()) return;
    PlainSay("the page is asked again");
    page.clearSections(answers);
  }
}
