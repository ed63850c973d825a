// The plain front end. One question at a time: its prompt is written, and the reader of its
// field is started; each time the reader waits for a key and the current answer line is used
// up, PlainNextKeys says why the question is asked again (when it is), writes the prompt and
// reads the next line. Once the reader returns, the rest of the line is dropped and named, and
// the stored answer is said.
//
// A phone or date line gives its digits only: the punctuation and blanks that the page writes
// for the field are passed over, anything else is left out and named, and a line with too few
// digits is asked again whole, so that the field starts empty each time.
//
// A comment block takes its lines as one text, as a typist who kept on typing would: each
// further line is typed after one blank, the block wraps them at words as on the page, and each
// block line is said as the block stores it. A block whose last line is full ends by itself. An
// empty line is an Enter.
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
  std::string_view question;    // what a short label belongs to, or empty
  std::string_view groupOrder;  // phone and date fields: what the groups hold
  std::uint8_t entry;           // place among fields of one label, or 0
  std::uint8_t maxLength;       // text fields
  const MemoLayout* memo;       // memo blocks
  Destination to;               // memo blocks: the lines read back while the block is typed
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
  // Phone and date fields: the printable characters of the line that are neither digits nor the
  // field's own punctuation, the digits beyond the field's, and the last line with too few.
  std::array<char, MaxPlainLine> notDigits{};
  std::size_t notDigitsLength = 0;
  std::array<char, MaxPlainLine> extraDigits{};
  std::size_t extraDigitsLength = 0;
  std::array<char, MaxPlainLine> shortAnswer{};
  std::size_t shortLength = 0;
  std::size_t shortDigits = 0;
  bool wasShort = false;
  // Comment blocks.
  std::size_t memoLine = 1;   // the block line the reader is on, from 1
  std::size_t lineFill = 0;   // characters on that line
  bool enterTyped = false;    // the last key handed over was the line's Enter
  std::uint8_t lastKey = 0;   // the last key handed over
  bool endedFull = false;     // the block's last line filled up and the block was ended
  std::size_t notFitted = 0;  // characters typed after the block was full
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

// How many digits a phone or date line gives, in words.
std::string_view DigitsInWords(FieldKind kind) {
  return kind == FieldKind::Phone ? "ten digits" : "six digits";
}

std::size_t DigitsOf(FieldKind kind) {
  return kind == FieldKind::Phone ? 10 : 6;
}

void WriteQuoted(std::string_view text) {
  Write("\"");
  Write(text);
  Write("\"");
}

void WriteLimit(const Question& q) {
  switch (q.kind) {
    case FieldKind::Text:
      Write("up to ");
      WriteNumber(q.maxLength);
      Write(q.maxLength == 1 ? " character" : " characters");
      return;
    case FieldKind::Phone:
    case FieldKind::Date:
      Write(DigitsInWords(q.kind));
      if (!q.groupOrder.empty()) {
        Write(q.kind == FieldKind::Phone ? ", " : ": ");
        Write(q.groupOrder);
      }
      if (plain.wasShort) {
        Write("; ");
        if (plain.shortLength == 0) {
          Write("an empty line has none");
        } else {
          WriteQuoted(std::string_view(plain.shortAnswer.data(), plain.shortLength));
          if (plain.shortDigits == 0) {
            Write(" has none");
          } else {
            Write(" has only ");
            WriteNumber(plain.shortDigits);
          }
        }
        Write(q.kind == FieldKind::Phone ? ", type the whole number" : ", type the whole date");
      }
      return;
    case FieldKind::YesNo:
      Write("Y/N");
      return;
    case FieldKind::Sex:
      Write("M/F");
      return;
    case FieldKind::Memo: {
      const MemoLayout& block = *q.memo;
      if (plain.memoLine == 1 && plain.lineFill == 0) {
        Write("up to ");
        WriteNumber(block.lineCount);
        if (block.laterWidth != block.firstWidth) {
          Write(" lines, the first of ");
          WriteNumber(block.firstWidth);
          Write(" characters, the others of ");
          WriteNumber(block.laterWidth);
        } else {
          Write(" lines of ");
          WriteNumber(block.firstWidth);
        }
        Write(
            " characters; the lines you type are joined with a blank and wrap at words as on "
            "the page; an empty line ends");
        return;
      }
      // The room left counts the blank that joins the next line to what the line holds.
      const std::size_t width = MemoWidth(block, plain.memoLine);
      const std::size_t used = plain.lineFill + (plain.lineFill > 0 ? 1 : 0);
      Write("more, on line ");
      WriteNumber(plain.memoLine);
      Write(" of ");
      WriteNumber(block.lineCount);
      Write(", room for ");
      WriteNumber(width > used ? width - used : 0);
      Write(" more characters on it; an empty line ends");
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
    case FieldKind::Date:
      // Asked again in the prompt itself, which names the short answer.
      return;
    case FieldKind::YesNo:
      PlainSay("not a Y or N, asked again");
      return;
    case FieldKind::Sex:
      PlainSay("not an M or F, asked again");
      return;
    case FieldKind::Memo:
      PlainSay("this line needs a character before the block can end, asked again");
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
  plain.lastKey = key;
  if (plain.asked.kind == FieldKind::Memo) {
    plain.enterTyped = key == Enter;
    if (key != Enter) ++plain.lineFill;
  }
  return 1;
}

std::size_t HandKey(std::uint8_t key, std::span<std::uint8_t> out) {
  out[0] = key;
  plain.lastKey = key;
  plain.enterTyped = key == Enter;
  if (key != Enter) ++plain.lineFill;
  return 1;
}

void SayMemoLine(const Question& q, std::size_t line) {
  WriteName(q);
  Write(", line ");
  WriteNumber(line);
  Write(": ");
  PlainSay(q.to.lines[line - 1].View());
}

// Follows the block from line to line: a line is said as soon as the block has stored it, and
// what the break carried over is what the new line holds.
void FollowMemo() {
  const Question& q = plain.asked;
  const std::size_t now = CurrentMemoLine(q);
  if (now == plain.memoLine) return;
  const std::size_t stored = *q.to.lines[plain.memoLine - 1].length;
  SayMemoLine(q, plain.memoLine);
  plain.lineFill = plain.lineFill > stored ? plain.lineFill - stored : 0;
  plain.memoLine = now;
}

std::size_t NextMemoKeys(std::span<std::uint8_t> out) {
  const Question& q = plain.asked;
  FollowMemo();
  if (plain.memoLine == q.memo->lineCount && plain.lineFill >= MemoWidth(*q.memo, plain.memoLine) &&
      !plain.endedFull) {
    // The last line takes no more characters: the block ends here, and the rest of the line is
    // named once the block is said.
    plain.notFitted += plain.keyCount - plain.keyNext;
    plain.keyNext = plain.keyCount;
    plain.endedFull = true;
    return HandKey(Enter, out);
  }
  if (plain.keyNext < plain.keyCount) return Hand(out);
  if (plain.enterTyped) SayAskedAgain(q);
  Prompt(q);
  TakeLine(false);
  if (plain.keyCount == 0) return HandKey(Enter, out);
  // A further line goes on after one blank, as typing on would.
  if (plain.lineFill > 0 && plain.lastKey != Blank) return HandKey(Blank, out);
  return Hand(out);
}

// Reads phone or date lines until one gives the field's digits, and makes them its keys.
std::size_t NextGroupedKeys(std::span<std::uint8_t> out) {
  const Question& q = plain.asked;
  if (plain.keyNext < plain.keyCount) return Hand(out);
  const std::string_view punctuation = q.kind == FieldKind::Phone ? "()- " : "/ ";
  const std::size_t wanted = DigitsOf(q.kind);
  for (;;) {
    Prompt(q);
    TakeLine(false);
    std::size_t digits = 0;
    for (std::size_t i = 0; i < plain.keyCount; ++i) {
      digits += plain.keys[i] >= '0' && plain.keys[i] <= '9' ? 1 : 0;
    }
    if (digits >= wanted) break;
    plain.wasShort = true;
    plain.shortDigits = digits;
    plain.shortLength = plain.keyCount;
    std::copy_n(plain.keys.begin(), plain.keyCount, plain.shortAnswer.begin());
  }
  std::size_t kept = 0;
  plain.notDigitsLength = 0;
  plain.extraDigitsLength = 0;
  for (std::size_t i = 0; i < plain.keyCount; ++i) {
    const auto ch = static_cast<char>(plain.keys[i]);
    if (ch >= '0' && ch <= '9') {
      if (kept < wanted) {
        plain.keys[kept++] = plain.keys[i];
      } else {
        plain.extraDigits[plain.extraDigitsLength++] = ch;
      }
    } else if (punctuation.find(ch) == std::string_view::npos) {
      plain.notDigits[plain.notDigitsLength++] = ch;
    }
  }
  plain.keyCount = kept;
  plain.keyNext = 0;
  return Hand(out);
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
      if (plain.notDigitsLength > 0) {
        Write("left out ");
        WriteQuoted(std::string_view(plain.notDigits.data(), plain.notDigitsLength));
        PlainSay(plain.notDigitsLength == 1 ? ", not a digit" : ", not digits");
      }
      if (plain.extraDigitsLength > 0) {
        Write("left out ");
        WriteQuoted(std::string_view(plain.extraDigits.data(), plain.extraDigitsLength));
        Write(", more than ");
        PlainSay(DigitsInWords(q.kind));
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
  plain.notDigitsLength = 0;
  plain.extraDigitsLength = 0;
  plain.wasShort = false;
  plain.memoLine = 1;
  plain.lineFill = 0;
  plain.enterTyped = false;
  plain.lastKey = 0;
  plain.endedFull = false;
  plain.notFitted = 0;
}

// Says the block's last line as it was stored (earlier lines were said as they were stored),
// and what did not fit.
void SayMemoEnd(const Question& q) {
  FollowMemo();
  if (*q.to.lines[plain.memoLine - 1].length > 0) SayMemoLine(q, plain.memoLine);
  if (plain.endedFull) PlainSay("the block is full and ends here");
  if (plain.notFitted > 0) {
    WriteNumber(plain.notFitted);
    PlainSay(plain.notFitted == 1 ? " character did not fit in the block and was left out"
                                  : " characters did not fit in the block and were left out");
  }
}

void AskField(const PageField& field, ApplicantAnswers& answers) {
  const Destination to = field.destination(answers);
  Begin({field.kind, field.label, field.question, field.groupOrder, field.entry, field.maxLength,
         field.memo, to});
  const Question& q = plain.asked;
  ReadPageField(field, answers);
  if (q.kind == FieldKind::Memo) {
    SayMemoEnd(q);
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
  Begin({FieldKind::YesNo, PageOkLabel, {}, {}, 0, 0, nullptr, {}});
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
  if (plain.asked.kind == FieldKind::Phone || plain.asked.kind == FieldKind::Date) {
    return NextGroupedKeys(out);
  }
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
