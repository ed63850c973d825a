// The five question pages. Each page is a table of its fields in reading order, and one routine
// runs the confirm-or-redo cycle over any page's table: read every field, ask "Is this page ok:",
// and on a No show the page afresh, clear its two sections and read it all again.
#include "form/pages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "form/answers.h"
#include "input/field_readers.h"
#include "input/memo.h"
#include "screen/console.h"
#include "screen/fader.h"
#include "screen/images.h"

namespace {

enum class Reader : std::uint8_t { Text, Phone, Date, YesNo, Sex, Memo };

constexpr std::size_t MaxMemoLines = 9;

// The storage one reader fills, taken from the answer record as the field is read.
struct Destination {
  ShortStringRef text{};
  Flag* flag = nullptr;
  std::array<ShortStringRef, MaxMemoLines> lines{};
  std::size_t lineCount = 0;
};

// Selectors are captureless lambdas (see ANSWER below); being default-constructible, their type
// alone says which answer they pick, so a builder can wrap one in a plain function pointer.
template <typename Select>
using Selected = std::remove_cvref_t<std::invoke_result_t<Select, ApplicantAnswers&>>;

struct PageField {
  Reader reader;
  std::uint8_t column;     // where the cursor goes before the reader; unused by a memo block,
  std::uint8_t row;        // which places its own cursor
  std::uint8_t maxLength;  // text fields only
  const MemoLayout* memo;  // memo blocks only
  Destination (*destination)(ApplicantAnswers&);
  bool (*readIf)(const ApplicantAnswers&);  // null: read on every pass

  // The field is read only when the flag picked by Select, answered earlier on the same pass,
  // is yes.
  template <typename Select>
  constexpr PageField If(Select) const {
    static_assert(std::is_same_v<Selected<Select>, Flag>);
    PageField field = *this;
    field.readIf = [](const ApplicantAnswers& a) { return Select{}(a) != 0; };
    return field;
  }
};

// Picks one answer (or block of lines) out of the record.
// clang-format off
#define ANSWER(path) [](auto& a) -> auto& { return a.path; }
// clang-format on

template <typename Select>
Destination TextOf(ApplicantAnswers& a) {
  return {.text = Select{}(a)};
}

template <typename Select>
Destination FlagOf(ApplicantAnswers& a) {
  return {.flag = &Select{}(a)};
}

// Select picks an array of lines: of the record's own strings, or of references to them when
// the block's lines are separate fields.
template <typename Select>
Destination LinesOf(ApplicantAnswers& a) {
  Destination d;
  for (auto& line : Select{}(a)) d.lines[d.lineCount++] = line;
  return d;
}

// The reader's maximum is written out as the page lists it, and must be the field's own.
template <std::uint8_t MaxLength, typename Select>
constexpr PageField Text(std::uint8_t column, std::uint8_t row, Select) {
  static_assert(Selected<Select>::Capacity == MaxLength);
  return {Reader::Text, column, row, MaxLength, nullptr, TextOf<Select>, nullptr};
}

// A field of one fixed kind (phone, date, yes/no, sex) whose answer must be a Field.
template <Reader Kind, typename Field, typename Select>
constexpr PageField FixedField(std::uint8_t column, std::uint8_t row) {
  static_assert(std::is_same_v<Selected<Select>, Field>);
  if constexpr (std::is_same_v<Field, Flag>) {
    return {Kind, column, row, 0, nullptr, FlagOf<Select>, nullptr};
  } else {
    return {Kind, column, row, 0, nullptr, TextOf<Select>, nullptr};
  }
}

template <typename Select>
constexpr PageField Phone(std::uint8_t column, std::uint8_t row, Select) {
  return FixedField<Reader::Phone, PhoneText, Select>(column, row);
}

template <typename Select>
constexpr PageField Date(std::uint8_t column, std::uint8_t row, Select) {
  return FixedField<Reader::Date, DateText, Select>(column, row);
}

template <typename Select>
constexpr PageField YesNo(std::uint8_t column, std::uint8_t row, Select) {
  return FixedField<Reader::YesNo, Flag, Select>(column, row);
}

template <typename Select>
constexpr PageField Sex(std::uint8_t column, std::uint8_t row, Select) {
  return FixedField<Reader::Sex, Flag, Select>(column, row);
}

template <typename Select>
constexpr PageField Memo(const MemoLayout& layout, Select) {
  static_assert(std::tuple_size_v<Selected<Select>> <= MaxMemoLines);
  return {Reader::Memo, 0, 0, 0, &layout, LinesOf<Select>, nullptr};
}

struct Page {
  std::span<const PageField> fields;  // in reading order
  void (*draw)();
  std::uint8_t closingColumn;  // the "Is this page ok:" field
  std::uint8_t closingRow;
  bool placesFirstCursor;  // else the first field is read where the cursor stands on entry
  void (*clearSections)(ApplicantAnswers&);
};

constexpr std::array Page1Fields = {
    Text<20>(21, 8, ANSWER(personalInfo.handle)),
    Text<35>(21, 9, ANSWER(personalInfo.otherHandles)),
    Text<20>(21, 10, ANSWER(personalInfo.realName)),
    Text<20>(21, 11, ANSWER(personalInfo.city)),
    Text<20>(21, 12, ANSWER(personalInfo.provinceState)),
    Text<20>(21, 13, ANSWER(personalInfo.country)),
    Phone(22, 14, ANSWER(personalInfo.voicePhone)),
    Phone(51, 14, ANSWER(personalInfo.vmbPhone)),
    Phone(22, 15, ANSWER(personalInfo.dataPhone)),
    Phone(51, 15, ANSWER(personalInfo.pagerPhone)),
    Text<42>(21, 16, ANSWER(personalInfo.bestTimeToCall)),
    Date(21, 17, ANSWER(personalInfo.birthDate)),
    Text<2>(21, 18, ANSWER(personalInfo.age)),
    Sex(21, 19, ANSWER(personalInfo.isMale)),
    YesNo(30, 20, ANSWER(personalInfo.inOtherGroups)),
    Text<33>(30, 21, ANSWER(personalInfo.groupNames)).If(ANSWER(personalInfo.inOtherGroups)),
    Text<33>(30, 22, ANSWER(personalInfo.groupJobs)).If(ANSWER(personalInfo.inOtherGroups)),
    // The job block, row by row.
    YesNo(21, 37, ANSWER(jobInterests.wantsProgramming)),
    YesNo(44, 37, ANSWER(jobInterests.wantsDrawAnsi)),
    YesNo(74, 37, ANSWER(jobInterests.wantsPhreak)),
    YesNo(21, 38, ANSWER(jobInterests.wantsHackBbs)),
    YesNo(44, 38, ANSWER(jobInterests.wantsDrawVga)),
    YesNo(74, 38, ANSWER(jobInterests.supportsPiracy)),
    YesNo(21, 39, ANSWER(jobInterests.wantsWorkBbsSoftware)),
    YesNo(44, 39, ANSWER(jobInterests.wantsWarez)),
    Text<45>(33, 40, ANSWER(jobInterests.bbsSoftwareKnown))
        .If(ANSWER(jobInterests.wantsWorkBbsSoftware)),
};

constexpr std::array Page2Fields = {
    // The board table, row by row: name, number, access, comments.
    Text<15>(5, 13, ANSWER(boardAccess.boards[0].name)),
    Phone(24, 13, ANSWER(boardAccess.boards[0].phone)),
    Text<6>(39, 13, ANSWER(boardAccess.boards[0].access)),
    Text<21>(49, 13, ANSWER(boardAccess.boards[0].comments)),
    Text<15>(5, 14, ANSWER(boardAccess.boards[1].name)),
    Phone(24, 14, ANSWER(boardAccess.boards[1].phone)),
    Text<6>(39, 14, ANSWER(boardAccess.boards[1].access)),
    Text<21>(49, 14, ANSWER(boardAccess.boards[1].comments)),
    Text<15>(5, 15, ANSWER(boardAccess.boards[2].name)),
    Phone(24, 15, ANSWER(boardAccess.boards[2].phone)),
    Text<6>(39, 15, ANSWER(boardAccess.boards[2].access)),
    Text<21>(49, 15, ANSWER(boardAccess.boards[2].comments)),
    Text<15>(5, 16, ANSWER(boardAccess.boards[3].name)),
    Phone(24, 16, ANSWER(boardAccess.boards[3].phone)),
    Text<6>(39, 16, ANSWER(boardAccess.boards[3].access)),
    Text<21>(49, 16, ANSWER(boardAccess.boards[3].comments)),
    Text<15>(5, 17, ANSWER(boardAccess.boards[4].name)),
    Phone(24, 17, ANSWER(boardAccess.boards[4].phone)),
    Text<6>(39, 17, ANSWER(boardAccess.boards[4].access)),
    Text<21>(49, 17, ANSWER(boardAccess.boards[4].comments)),
    YesNo(34, 19, ANSWER(boardAccess.sharesAccounts)),
    Text<21>(5, 23, ANSWER(boardAccess.vouchers[0])),
    Text<21>(31, 23, ANSWER(boardAccess.vouchers[1])),
    Text<21>(57, 23, ANSWER(boardAccess.vouchers[2])),
    Text<22>(31, 31, ANSWER(phreakingInfo.codesSpeed)),
    Text<22>(38, 32, ANSWER(phreakingInfo.phreakingSince)),
    Text<36>(38, 33, ANSWER(phreakingInfo.systemsHacked)),
    Text<22>(47, 34, ANSWER(phreakingInfo.phreakReach)),
    YesNo(38, 35, ANSWER(phreakingInfo.sharesCodes)),
    YesNo(38, 36, ANSWER(phreakingInfo.hacksOwnCodes)),
    YesNo(38, 37, ANSWER(phreakingInfo.usesCallingCards)),
    YesNo(49, 38, ANSWER(phreakingInfo.steadySupply)),
    // Two separate fields of different maxima, typed as one block.
    Memo(PhreakingCommentsBlock,
         [](auto& a) {
           return std::array<ShortStringRef, 2>{a.phreakingInfo.commentLine1,
                                                a.phreakingInfo.commentLine2};
         }),
};

constexpr std::array Page3Fields = {
    Text<22>(35, 9, ANSWER(cardingInfo.cardingSince)),
    Text<22>(35, 10, ANSWER(cardingInfo.cardFrequency)),
    YesNo(39, 11, ANSWER(cardingInfo.getsNamesAndExpiry)),
    YesNo(29, 12, ANSWER(cardingInfo.cardsMerchandise)),
    YesNo(29, 13, ANSWER(cardingInfo.hasDropSite)),
    Text<36>(29, 14, ANSWER(cardingInfo.otherCarding)),
    Memo(CardingCommentsBlock, ANSWER(cardingInfo.comments)),
    YesNo(17, 25, ANSWER(hackingInfo.canHack)),
    YesNo(13, 29, ANSWER(hackingInfo.hacksRenegade)).If(ANSWER(hackingInfo.canHack)),
    YesNo(32, 29, ANSWER(hackingInfo.hacksTelegard)).If(ANSWER(hackingInfo.canHack)),
    YesNo(48, 29, ANSWER(hackingInfo.hacksWildcat)).If(ANSWER(hackingInfo.canHack)),
    YesNo(66, 29, ANSWER(hackingInfo.hacksUnix)).If(ANSWER(hackingInfo.canHack)),
    YesNo(13, 30, ANSWER(hackingInfo.hacksPcBoard)).If(ANSWER(hackingInfo.canHack)),
    YesNo(32, 30, ANSWER(hackingInfo.hacksOblivion)).If(ANSWER(hackingInfo.canHack)),
    YesNo(48, 30, ANSWER(hackingInfo.hacksWwiv)).If(ANSWER(hackingInfo.canHack)),
    YesNo(66, 30, ANSWER(hackingInfo.hacksLansWans)).If(ANSWER(hackingInfo.canHack)),
    Text<36>(23, 31, ANSWER(hackingInfo.otherHacks)).If(ANSWER(hackingInfo.canHack)),
    Text<3>(37, 33, ANSWER(hackingInfo.systemsHackedCount)).If(ANSWER(hackingInfo.canHack)),
    Text<22>(37, 34, ANSWER(hackingInfo.hackingSince)).If(ANSWER(hackingInfo.canHack)),
    Memo(HackingCommentsBlock, ANSWER(hackingInfo.comments)),
};

// The follow-up fields of rows 27 to 32 and 34 are drawn 21 cells wide but take 22 characters,
// as their answers do; a 22nd character lands on the field's closing bracket.
constexpr std::array Page4Fields = {
    YesNo(34, 9, ANSWER(literatureInfo.doesReviews)),
    Text<7>(34, 10, ANSWER(literatureInfo.englishGrade)),
    Text<3>(74, 10, ANSWER(literatureInfo.englishMark)),
    Memo(LiteratureDescriptionBlock, ANSWER(literatureInfo.description)),
    Memo(LiteratureCommentsBlock, ANSWER(literatureInfo.comments)),
    YesNo(30, 26, ANSWER(artInfo.drawsAnsi)),
    YesNo(45, 26, ANSWER(artInfo.drawsAscii)),
    YesNo(57, 26, ANSWER(artInfo.drawsVga)),
    YesNo(76, 26, ANSWER(artInfo.drawsAnsiBombs)),
    Text<22>(42, 27, ANSWER(artInfo.ansiSince)).If(ANSWER(artInfo.drawsAnsi)),
    Text<22>(42, 28, ANSWER(artInfo.asciiSince)).If(ANSWER(artInfo.drawsAscii)),
    Text<22>(42, 29, ANSWER(artInfo.vgaSince)).If(ANSWER(artInfo.drawsVga)),
    Text<22>(42, 30, ANSWER(artInfo.ansiProgram)).If(ANSWER(artInfo.drawsAnsi)),
    Text<22>(42, 31, ANSWER(artInfo.asciiProgram)).If(ANSWER(artInfo.drawsAscii)),
    Text<22>(42, 32, ANSWER(artInfo.vgaProgram)).If(ANSWER(artInfo.drawsVga)),
    Text<3>(42, 33, ANSWER(artInfo.ansiLength)).If(ANSWER(artInfo.drawsAnsi)),
    Text<3>(56, 33, ANSWER(artInfo.asciiLength)).If(ANSWER(artInfo.drawsAscii)),
    Text<22>(42, 34, ANSWER(artInfo.vgaResolution)).If(ANSWER(artInfo.drawsVga)),
    Memo(ArtCommentsBlock, ANSWER(artInfo.comments)),
};

constexpr std::array Page5Fields = {
    Text<3>(44, 10, ANSWER(programmingInfo.escCode)),
    Text<76>(3, 12, ANSWER(programmingInfo.languages)),
    Text<22>(36, 13, ANSWER(programmingInfo.sortMethod)),
    // Four separate lines, each ended by its own Enter.
    Text<76>(3, 15, ANSWER(programmingInfo.recursiveProc[0])),
    Text<76>(3, 16, ANSWER(programmingInfo.recursiveProc[1])),
    Text<76>(3, 17, ANSWER(programmingInfo.recursiveProc[2])),
    Text<76>(3, 18, ANSWER(programmingInfo.recursiveProc[3])),
    Text<3>(46, 19, ANSWER(programmingInfo.graphicsMode)),
    Text<11>(27, 20, ANSWER(programmingInfo.int10hName)),
    Text<9>(70, 20, ANSWER(programmingInfo.vgaPort)),
    Text<76>(3, 22, ANSWER(programmingInfo.hideCursorCode)),
    YesNo(55, 23, ANSWER(programmingInfo.wroteDoors)),
    Memo(FinalCommentsBlock, ANSWER(finalComments.lines)),
};

#undef ANSWER

constexpr Page Page1{Page1Fields, DrawScreenPage1, 76, 42, false, [](ApplicantAnswers& a) {
                       ClearSection(a.personalInfo);
                       ClearSection(a.jobInterests);
                     }};
constexpr Page Page2{Page2Fields, DrawScreenPage2, 76, 42, true, [](ApplicantAnswers& a) {
                       ClearSection(a.boardAccess);
                       ClearSection(a.phreakingInfo);
                     }};
constexpr Page Page3{Page3Fields, DrawScreenPage3, 76, 42, false, [](ApplicantAnswers& a) {
                       ClearSection(a.cardingInfo);
                       ClearSection(a.hackingInfo);
                     }};
constexpr Page Page4{Page4Fields, DrawScreenPage4, 76, 42, false, [](ApplicantAnswers& a) {
                       ClearSection(a.literatureInfo);
                       ClearSection(a.artInfo);
                     }};
constexpr Page Page5{Page5Fields, DrawScreenPage5, 76, 41, false, [](ApplicantAnswers& a) {
                       ClearSection(a.programmingInfo);
                       ClearSection(a.finalComments);
                     }};

void ReadField(const PageField& field, ApplicantAnswers& answers) {
  const Destination to = field.destination(answers);
  switch (field.reader) {
    case Reader::Text:
      ReadTextField(field.maxLength, to.text);
      break;
    case Reader::Phone:
      ReadPhoneField(to.text);
      break;
    case Reader::Date:
      ReadDateField(to.text);
      break;
    case Reader::YesNo:
      ReadYesNo(*to.flag);
      break;
    case Reader::Sex:
      ReadSex(*to.flag);
      break;
    case Reader::Memo:
      ReadMemoBlock(*field.memo, std::span(to.lines).first(to.lineCount));
      break;
  }
}

// One pass over the fields. A conditional field's flag was answered earlier on this pass, after
// the sections had been cleared, so a skipped field stays empty.
void ReadFields(const Page& page, ApplicantAnswers& answers) {
  for (std::size_t i = 0; i < page.fields.size(); ++i) {
    const PageField& field = page.fields[i];
    if (field.readIf != nullptr && !field.readIf(answers)) continue;
    const bool placeCursor = field.reader != Reader::Memo && (i > 0 || page.placesFirstCursor);
    if (placeCursor) MoveCursor(field.column, field.row);
    ReadField(field, answers);
  }
}

void RunPageCycle(const Page& page) {
  ApplicantAnswers& answers = Answers();
  const PageField& first = page.fields.front();
  for (;;) {
    ReadFields(page, answers);
    MoveCursor(page.closingColumn, page.closingRow);
    Flag pageOk = 0;
    ReadYesNo(pageOk);
    if (pageOk != 0) return;

    // Keys typed from here on wait in the keyboard buffer: the first one cuts the fade-in short
    // and becomes the first keystroke of the first field.
    FadeOut(0);
    ClearScreen();
    page.draw();
    MoveCursor(first.column, first.row);
    FadeIn(50);
    page.clearSections(answers);
  }
}

}  // namespace

void RunPage1() {
  RunPageCycle(Page1);
}
void RunPage2() {
  RunPageCycle(Page2);
}
void RunPage3() {
  RunPageCycle(Page3);
}
void RunPage4() {
  RunPageCycle(Page4);
}
void RunPage5() {
  RunPageCycle(Page5);
}
