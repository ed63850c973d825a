// The five question pages. Each page is described once: its stored screen, its closing field and
// its fields in reading order, each with the label the page shows, its kind, maximum, position,
// destination in the answer record and the yes/no answer that must be Y for it to be asked.
// The full-screen routine below reads every page through this description; another front end
// can ask the same questions from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "form/answers.h"
#include "form/memo_blocks.h"
#include "input/memo.h"
#include "input/short_string.h"
#include "screen/images.h"

enum class PageId : std::uint8_t { Page1, Page2, Page3, Page4, Page5 };

// Which reader takes the field, and so what an answer looks like.
enum class FieldKind : std::uint8_t {
  Text,   // up to maxLength characters
  Phone,  // groups of 3, 3 and 4 characters, stored joined
  Date,   // three groups of 2 characters, stored joined
  YesNo,  // Y or N
  Sex,    // M or F
  Memo,   // a word-wrapping comment block of several lines
};

struct Cell {
  std::uint8_t column;  // from 1
  std::uint8_t row;     // from 1
};

inline constexpr std::size_t MaxMemoLines = 9;

// The storage one field fills, taken from the answer record as the field is read.
struct Destination {
  ShortStringRef text{};                             // text, phone and date fields
  Flag* flag = nullptr;                              // yes/no and sex fields
  std::array<ShortStringRef, MaxMemoLines> lines{};  // a memo block's lines, lineCount of them
  std::size_t lineCount = 0;
};

inline constexpr std::uint8_t AlwaysRead = 0xFF;

struct PageField {
  FieldKind kind;
  Cell at;                 // where the reader starts (a memo block's first cell)
  std::uint8_t maxLength;  // characters stored at most: text, phone (10) and date (6) fields
  const MemoLayout* memo;  // memo blocks only
  // What the page shows for the field, in the page's own words. label: the text right before
  // the field, or above it where its row shows none (a table cell, a line under its question).
  // heading: a section title shown above this field and those after it, set on the section's
  // first field only. question: what a short label such as "ASCii:" belongs to, where the label
  // alone does not say it. entry: the place among fields of one label (board row 1 to 5,
  // voucher 1 to 3, procedure line 1 to 4), 0 for none.
  std::string_view label;
  std::string_view heading;
  std::string_view question;
  std::uint8_t entry;
  Destination (*destination)(ApplicantAnswers&);
  // The index in the page's fields of an earlier yes/no field: this field is read only when that
  // one was answered Y on the same pass. AlwaysRead: read on every pass.
  std::uint8_t readIfYes;
  // Phone and date fields: what their groups hold, in the order they are typed ("area code
  // first", "month, day, year").
  std::string_view groupOrder{};
};

// The label of every page's closing question.
inline constexpr std::string_view PageOkLabel = "Is this page ok:";

struct PageDescription {
  ScreenId screen;
  std::span<const PageField> fields;  // in reading order
  Cell closingField;                  // where PageOkLabel is answered
  // The first field is read where the cursor stands, which ShowPage puts on it; page II places
  // the cursor on its first field once more itself.
  bool placesFirstCursor;
  void (*clearSections)(ApplicantAnswers&);  // the page's two sections, on a redo
};

const PageDescription& DescribePage(PageId page);

// Whether the field is read on this pass, given the answers taken so far on it.
bool IsAsked(const PageDescription& page, const PageField& field, const ApplicantAnswers& answers);

// Reads one field with its reader into its destination, at the current cursor (a memo block
// places its own).
void ReadPageField(const PageField& field, ApplicantAnswers& answers);

// Clears the screen, draws the page's screen and puts the cursor on its first field. The palette
// is left as it was, for the caller to fade in.
void ShowPage(PageId page);

// Reads the page's fields into its two sections of the record and asks "Is this page ok:" until
// the applicant answers Y; on N the page is faded out, shown afresh, its sections cleared and
// every field read again. Starts with the page on the screen and faded in.
void RunPage(PageId page, ApplicantAnswers& answers);
