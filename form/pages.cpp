// The five question pages. Each page is a table of its fields in reading order, and one routine
// runs the confirm-or-redo cycle over any page's table: read every field, ask "Is this page ok:",
// and on a No show the page afresh, clear its two sections and read it all again.
#include "form/pages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "form/answers.h"
#include "input/field_readers.h"
#include "input/memo.h"
#include "screen/console.h"
#include "screen/fader.h"
#include "screen/images.h"

namespace {

// Selectors are captureless lambdas (see ANSWER below); being default-constructible, their type
// alone says which answer they pick, so a builder can wrap one in a plain function pointer.
template <typename Select>
using Selected = std::remove_cvref_t<std::invoke_result_t<Select, ApplicantAnswers&>>;

// Picks one answer (or block of lines) out of the record.
// clang-format off
#define ANSWER(path) [](auto& a) -> auto& { return a.path; }
// clang-format on

template <typename Select>
Destination TextOf(ApplicantAnswers& a) {
  // Select{} makes a fresh selector from its type alone, which works because a captureless lambda
  // is default-constructible. That leaves this function with no state, so its address can sit in a
  // constant table while the record arrives at run time.
  return {.text = Select{}(a)};
}

template <typename Select>
Destination FlagOf(ApplicantAnswers& a) {
  // The pointer leads into the record itself: ReadPageField writes the answer through it, and
  // IsAsked later reads the same byte to decide about dependent fields. It lives no longer than
  // the record.
  return {.flag = &Select{}(a)};
}

// Select picks an array of lines: of the record's own strings, or of references to them when
// the block's lines are separate fields.
template <typename Select>
Destination LinesOf(ApplicantAnswers& a) {
  // The loop below counts up from the lineCount that Destination's own initialisers give, so they
  // must make it 0.
  Destination d;
  // Nothing checks the bound here; the static_assert in Memo is what keeps the block within
  // MaxMemoLines. When the selector returns a temporary array, the range-for keeps it alive until
  // the loop ends.
  for (auto& line : Select{}(a)) d.lines[d.lineCount++] = line;
  return d;
}

// One row of a page's table as it is written: the field, and the label of the earlier yes/no
// question that must be answered Y for it to be asked (empty: always asked). Resolve turns the
// label into the index the page routine uses.
struct FieldEntry {
  // Complete except for readIfYes, which stays AlwaysRead until Resolve fills it in.
  PageField field;
  // Compared as whole text with the labels of earlier rows, so "ANSi:" does not match "ANSi
  // BOMBS:". Changing a question's label means changing the conditions that name it too.
  std::string_view askedIfYesTo;

  // Like the modifiers after it, this returns a changed copy, so calls chain on a builder's result
  // inside a constant expression. They set different members, so their order in a chain does not
  // matter. In the tables a heading is given just to the first field of a block.
  constexpr FieldEntry Under(std::string_view heading) const {
    FieldEntry copy = *this;
    copy.field.heading = heading;
    return copy;
  }
  // For fields whose own label is too short to stand alone: page IV has several labelled "ANSi:",
  // told apart by the question they belong to.
  constexpr FieldEntry Of(std::string_view question) const {
    FieldEntry copy = *this;
    copy.field.question = question;
    return copy;
  }
  // Tells fields with the same label apart, counted from 1, as with the five rows of the board
  // table. Field leaves it at 0 for a field outside such a series.
  constexpr FieldEntry Entry(std::uint8_t entry) const {
    FieldEntry copy = *this;
    copy.field.entry = entry;
    return copy;
  }
  // A later call replaces the earlier text. Phone presets "area code first", while Date leaves the
  // order to the table row.
  constexpr FieldEntry InOrder(std::string_view groupOrder) const {
    FieldEntry copy = *this;
    copy.field.groupOrder = groupOrder;
    return copy;
  }
  // Keeps the label, not a position, so rows can be inserted into a table without renumbering its
  // conditions. Nothing is checked until Resolve runs.
  constexpr FieldEntry IfYes(std::string_view label) const {
    FieldEntry copy = *this;
    copy.askedIfYesTo = label;
    return copy;
  }
};

// The common base of the builders. Since they all return a plain FieldEntry whatever their
// selector's type, the rows of a page can share one std::array.
constexpr FieldEntry Field(FieldKind kind, std::uint8_t column, std::uint8_t row,
                           std::uint8_t maxLength, std::string_view label,
                           Destination (*destination)(ApplicantAnswers&)) {
  // Filled by position, so this list must follow the order in which PageField declares its
  // members. The closing {} is an empty askedIfYesTo, meaning no condition.
  return {{kind, {column, row}, maxLength, nullptr, label, {}, {}, 0, destination, AlwaysRead}, {}};
}

// The reader's maximum is written out as the page lists it, and must be the field's own.
template <std::uint8_t MaxLength, typename Select>
constexpr FieldEntry Text(std::uint8_t column, std::uint8_t row, std::string_view label, Select) {
  // ReadPageField hands maxLength to the reader, so the two numbers must agree. If the handle grew
  // to 25 characters, its Text<20> row would stop the build instead of quietly keeping the old
  // limit.
  static_assert(Selected<Select>::Capacity == MaxLength);
  return Field(FieldKind::Text, column, row, MaxLength, label, TextOf<Select>);
}

template <typename Select>
constexpr FieldEntry Phone(std::uint8_t column, std::uint8_t row, std::string_view label, Select) {
  // ReadPhoneField is given no maximum, so the answer's type is what fixes the length at 10. A
  // selector for any other string size fails here.
  static_assert(std::is_same_v<Selected<Select>, PhoneText>);
  return Field(FieldKind::Phone, column, row, PhoneText::Capacity, label, TextOf<Select>)
      .InOrder("area code first");
}

template <typename Select>
constexpr FieldEntry Date(std::uint8_t column, std::uint8_t row, std::string_view label, Select) {
  // As with phones, the reader gets no maximum and the type fixes the length, here at 6.
  static_assert(std::is_same_v<Selected<Select>, DateText>);
  return Field(FieldKind::Date, column, row, DateText::Capacity, label, TextOf<Select>);
}

template <typename Select>
constexpr FieldEntry YesNo(std::uint8_t column, std::uint8_t row, std::string_view label, Select) {
  // Catches a selector that picks a text by mistake; it cannot tell one flag from another. The 0
  // passed as maximum is not used for this kind.
  static_assert(std::is_same_v<Selected<Select>, Flag>);
  return Field(FieldKind::YesNo, column, row, 0, label, FlagOf<Select>);
}

template <typename Select>
constexpr FieldEntry Sex(std::uint8_t column, std::uint8_t row, std::string_view label, Select) {
  // The answer is stored as the same Flag type as a yes/no, but the kind differs. Resolve accepts
  // YesNo rows alone as conditions, so no field can be made to depend on this answer.
  static_assert(std::is_same_v<Selected<Select>, Flag>);
  return Field(FieldKind::Sex, column, row, 0, label, FlagOf<Select>);
}

template <typename Select>
constexpr FieldEntry Memo(const MemoLayout& layout, std::string_view label, Select) {
  // This protects the unchecked loop in LinesOf. tuple_size works both for arrays of the record's
  // strings and for the array of references that page II returns.
  static_assert(std::tuple_size_v<Selected<Select>> <= MaxMemoLines);
  FieldEntry copy =
      Field(FieldKind::Memo, layout.firstColumn, layout.firstRow, 0, label, LinesOf<Select>);
  // The table keeps the address, so the layout needs static storage, as the constants in
  // memo_blocks.h have. ReadMemoBlock gets its geometry from there, and the field's own cell is
  // not used to place the cursor.
  copy.field.memo = &layout;
  return copy;
}

// Not constexpr: reaching it while a page table is built stops the build.
void ConditionMustNameAnEarlierYesNoQuestion() {}

// Runs while the tables are compiled, so a wrong condition is a build error and the page routine
// handles plain indexes at run time.
template <std::size_t N>
constexpr std::array<PageField, N> Resolve(const std::array<FieldEntry, N>& entries) {
  std::array<PageField, N> fields{};
  for (std::size_t i = 0; i < N; ++i) {
    fields[i] = entries[i].field;
    if (entries[i].askedIfYesTo.empty()) continue;
    // The row's own index means "not found": the search stops before i, so a real match can never
    // equal it.
    std::size_t governing = i;
    // The search does not stop at a match, so the nearest earlier question with that label wins.
    for (std::size_t j = 0; j < i; ++j) {
      // The kind test matters on page IV. The ANSi program field, index 12, asks for "ANSi:";
      // index 5 is the yes/no question, while index 9 has the same label but is a Text field and
      // is passed over. The result is 5.
      if (fields[j].kind == FieldKind::YesNo && fields[j].label == entries[i].askedIfYesTo) {
        governing = j;
      }
    }
    // Reached for a misspelt label, for a question that comes later in the table, and for one that
    // is not a YesNo.
    if (governing == i) ConditionMustNameAnEarlierYesNoQuestion();
    // The index has to fit in a byte and differ from AlwaysRead, or IsAsked would take the field
    // as unconditional. The longest table, page II, has 33 rows.
    fields[i].readIfYes = static_cast<std::uint8_t>(governing);
  }
  return fields;
}

// Row order is reading order, and selectors name their members, so it need not follow the order of
// the structs. "Are you part of any groups:" is index 14 and governs 15 and 16. A governing
// question need not come directly before its field: the software list at 25 depends on 23, with
// the warez question between them.
constexpr auto Page1Fields = Resolve(std::array{
    Text<20>(21, 8, "Handle:", ANSWER(personalInfo.handle)),
    Text<35>(21, 9, "Other handles:", ANSWER(personalInfo.otherHandles)),
    Text<20>(21, 10, "Real Name:", ANSWER(personalInfo.realName)),
    Text<20>(21, 11, "City:", ANSWER(personalInfo.city)),
    Text<20>(21, 12, "Province/State:", ANSWER(personalInfo.provinceState)),
    Text<20>(21, 13, "Country:", ANSWER(personalInfo.country)),
    Phone(22, 14, "Voice Phone:", ANSWER(personalInfo.voicePhone)),
    Phone(51, 14, "VMB:", ANSWER(personalInfo.vmbPhone)),
    Phone(22, 15, "Data Phone:", ANSWER(personalInfo.dataPhone)),
    Phone(51, 15, "Pager:", ANSWER(personalInfo.pagerPhone)),
    Text<42>(21, 16, "Best Time to Call:", ANSWER(personalInfo.bestTimeToCall)),
    Date(21, 17, "Date of Birth::", ANSWER(personalInfo.birthDate)).InOrder("month, day, year"),
    Text<2>(21, 18, "Age:", ANSWER(personalInfo.age)),
    Sex(21, 19, "Sex (M/F):", ANSWER(personalInfo.isMale)),
    YesNo(30, 20, "Are you part of any groups:", ANSWER(personalInfo.inOtherGroups)),
    Text<33>(30, 21, "Please list them:", ANSWER(personalInfo.groupNames))
        .IfYes("Are you part of any groups:"),
    Text<33>(30, 22, "What are your Jobs:", ANSWER(personalInfo.groupJobs))
        .IfYes("Are you part of any groups:"),
    // The job block, row by row.
    YesNo(21, 37, "Programming:", ANSWER(jobInterests.wantsProgramming))
        .Under("Please answer YES or NO (Y/N)"),
    YesNo(44, 37, "Draw ANSi:", ANSWER(jobInterests.wantsDrawAnsi)),
    YesNo(74, 37, "Phreak:", ANSWER(jobInterests.wantsPhreak)),
    YesNo(21, 38, "Hack BBS's:", ANSWER(jobInterests.wantsHackBbs)),
    YesNo(44, 38, "Draw Good VGA:", ANSWER(jobInterests.wantsDrawVga)),
    YesNo(74, 38, "Do you support Piracy:", ANSWER(jobInterests.supportsPiracy)),
    YesNo(21, 39, "Work BBS software:", ANSWER(jobInterests.wantsWorkBbsSoftware)),
    YesNo(44, 39, "Get 0-1 Warez:", ANSWER(jobInterests.wantsWarez)),
    Text<45>(33, 40, "What bbs software do you know:", ANSWER(jobInterests.bbsSoftwareKnown))
        .IfYes("Work BBS software:"),
});

// One label for three separate fields on the same row, numbered with Entry.
constexpr std::string_view Vouchers = "Name Three People that Would Vouche For You:";

// No row here has a condition, so a pass reads all 33 fields, and unused board rows are simply
// left empty by the caller.
constexpr auto Page2Fields = Resolve(std::array{
    // The board table, row by row: name, number, access, comments.
    Text<15>(5, 13, "Name", ANSWER(boardAccess.boards[0].name))
        .Entry(1)
        .Under("Boards you are on AND have valid access"),
    Phone(24, 13, "Number", ANSWER(boardAccess.boards[0].phone)).Entry(1),
    Text<6>(39, 13, "Access", ANSWER(boardAccess.boards[0].access)).Entry(1),
    Text<21>(49, 13, "Comments", ANSWER(boardAccess.boards[0].comments)).Entry(1),
    Text<15>(5, 14, "Name", ANSWER(boardAccess.boards[1].name)).Entry(2),
    Phone(24, 14, "Number", ANSWER(boardAccess.boards[1].phone)).Entry(2),
    Text<6>(39, 14, "Access", ANSWER(boardAccess.boards[1].access)).Entry(2),
    Text<21>(49, 14, "Comments", ANSWER(boardAccess.boards[1].comments)).Entry(2),
    Text<15>(5, 15, "Name", ANSWER(boardAccess.boards[2].name)).Entry(3),
    Phone(24, 15, "Number", ANSWER(boardAccess.boards[2].phone)).Entry(3),
    Text<6>(39, 15, "Access", ANSWER(boardAccess.boards[2].access)).Entry(3),
    Text<21>(49, 15, "Comments", ANSWER(boardAccess.boards[2].comments)).Entry(3),
    Text<15>(5, 16, "Name", ANSWER(boardAccess.boards[3].name)).Entry(4),
    Phone(24, 16, "Number", ANSWER(boardAccess.boards[3].phone)).Entry(4),
    Text<6>(39, 16, "Access", ANSWER(boardAccess.boards[3].access)).Entry(4),
    Text<21>(49, 16, "Comments", ANSWER(boardAccess.boards[3].comments)).Entry(4),
    Text<15>(5, 17, "Name", ANSWER(boardAccess.boards[4].name)).Entry(5),
    Phone(24, 17, "Number", ANSWER(boardAccess.boards[4].phone)).Entry(5),
    Text<6>(39, 17, "Access", ANSWER(boardAccess.boards[4].access)).Entry(5),
    Text<21>(49, 17, "Comments", ANSWER(boardAccess.boards[4].comments)).Entry(5),
    YesNo(34, 19, "Would you share your Accounts:", ANSWER(boardAccess.sharesAccounts)),
    Text<21>(5, 23, Vouchers, ANSWER(boardAccess.vouchers[0])).Entry(1),
    Text<21>(31, 23, Vouchers, ANSWER(boardAccess.vouchers[1])).Entry(2),
    Text<21>(57, 23, Vouchers, ANSWER(boardAccess.vouchers[2])).Entry(3),
    Text<22>(31, 31, "How fast can you get codes:", ANSWER(phreakingInfo.codesSpeed))
        .Under("Phreaking:"),
    Text<22>(38, 32, "How long have you been phreaking:", ANSWER(phreakingInfo.phreakingSince)),
    Text<36>(38, 33, "What type of systems do you hack:", ANSWER(phreakingInfo.systemsHacked)),
    Text<22>(47, 34, "How far do you phreak (US/Overseas/Canada):",
             ANSWER(phreakingInfo.phreakReach)),
    YesNo(38, 35, "Will you share your codes with us:", ANSWER(phreakingInfo.sharesCodes)),
    YesNo(38, 36, "Do you hack your own codes:", ANSWER(phreakingInfo.hacksOwnCodes)),
    YesNo(38, 37, "DO you phreak using calling cards:", ANSWER(phreakingInfo.usesCallingCards)),
    YesNo(49, 38, "Can you get a steady supply of card numbers:",
          ANSWER(phreakingInfo.steadySupply)),
    // Two separate fields of different maxima, typed as one block.
    Memo(PhreakingCommentsBlock, "Comments:",
         [](auto& a) {
           // The two lines are ShortString<66> and ShortString<76>, different types that no array
           // of strings could hold together, so references to them are returned by value. Their
           // order is the order of the block's lines, and their sizes match the 66 and 76 in
           // PhreakingCommentsBlock.
           return std::array<ShortStringRef, 2>{a.phreakingInfo.commentLine1,
                                                a.phreakingInfo.commentLine2};
         }),
});

// "Can you hack:" is index 7. An N there skips the eleven fields 8 to 18, and reading goes on at
// 19, the hacking comments, which carry no condition.
constexpr auto Page3Fields = Resolve(std::array{
    Text<22>(35, 9, "How long have you been carding:", ANSWER(cardingInfo.cardingSince))
        .Under("Carding:"),
    Text<22>(35, 10, "How often can you get cards:", ANSWER(cardingInfo.cardFrequency)),
    YesNo(39, 11, "Can you get names and expiry dates:", ANSWER(cardingInfo.getsNamesAndExpiry)),
    YesNo(29, 12, "Can you card merchandise:", ANSWER(cardingInfo.cardsMerchandise)),
    YesNo(29, 13, "Do you have drop sites:", ANSWER(cardingInfo.hasDropSite)),
    Text<36>(29, 14, "What else can you card:", ANSWER(cardingInfo.otherCarding)),
    Memo(CardingCommentsBlock, "Comments:", ANSWER(cardingInfo.comments)),
    YesNo(17, 25, "Can you hack:", ANSWER(hackingInfo.canHack)).Under("Hacking:"),
    YesNo(13, 29, "Renegade:", ANSWER(hackingInfo.hacksRenegade)).IfYes("Can you hack:"),
    YesNo(32, 29, "Telegard:", ANSWER(hackingInfo.hacksTelegard)).IfYes("Can you hack:"),
    YesNo(48, 29, "Wildcat:", ANSWER(hackingInfo.hacksWildcat)).IfYes("Can you hack:"),
    YesNo(66, 29, "Unix:", ANSWER(hackingInfo.hacksUnix)).IfYes("Can you hack:"),
    YesNo(13, 30, "PC Board:", ANSWER(hackingInfo.hacksPcBoard)).IfYes("Can you hack:"),
    YesNo(32, 30, "Oblivion/X:", ANSWER(hackingInfo.hacksOblivion)).IfYes("Can you hack:"),
    YesNo(48, 30, "WWIV:", ANSWER(hackingInfo.hacksWwiv)).IfYes("Can you hack:"),
    YesNo(66, 30, "Lans/Wans:", ANSWER(hackingInfo.hacksLansWans)).IfYes("Can you hack:"),
    Text<36>(23, 31, "Other :", ANSWER(hackingInfo.otherHacks)).IfYes("Can you hack:"),
    Text<3>(37, 33, "How many systems have you hacked:", ANSWER(hackingInfo.systemsHackedCount))
        .IfYes("Can you hack:"),
    Text<22>(37, 34, "How long have you been hacking:", ANSWER(hackingInfo.hackingSince))
        .IfYes("Can you hack:"),
    Memo(HackingCommentsBlock, "Comments:", ANSWER(hackingInfo.comments)),
});

// The first half of a question that the field's label completes, as in "How long have you been
// drawing" with "ANSi:". The two constants below work the same way.
constexpr std::string_view Since = "How long have you been drawing";
constexpr std::string_view Program = "What program do you use to draw";
constexpr std::string_view Length = "Usual length (in lines) of";

// The follow-up fields of rows 27 to 32 and 34 are drawn 21 cells wide but take 22 characters,
// as their answers do; a 22nd character lands on the field's closing bracket.
constexpr auto Page4Fields = Resolve(std::array{
    YesNo(34, 9, "Can you do literature/reviews:", ANSWER(literatureInfo.doesReviews))
        .Under("Literature:"),
    Text<7>(34, 10, "What grade english are you in:", ANSWER(literatureInfo.englishGrade)),
    Text<3>(74, 10, "What was your mark last term:", ANSWER(literatureInfo.englishMark)),
    Memo(LiteratureDescriptionBlock,
         "Please describe yourself in the space provided:", ANSWER(literatureInfo.description)),
    Memo(LiteratureCommentsBlock, "Comments:", ANSWER(literatureInfo.comments)),
    YesNo(30, 26, "ANSi:", ANSWER(artInfo.drawsAnsi))
        .Of("Can you draw")
        .Under("ANSi / VGA / ASCii Art:"),
    YesNo(45, 26, "ASCii:", ANSWER(artInfo.drawsAscii)).Of("Can you draw"),
    YesNo(57, 26, "VGA:", ANSWER(artInfo.drawsVga)).Of("Can you draw"),
    YesNo(76, 26, "ANSi BOMBS:", ANSWER(artInfo.drawsAnsiBombs)).Of("Can you draw"),
    Text<22>(42, 27, "ANSi:", ANSWER(artInfo.ansiSince)).Of(Since).IfYes("ANSi:"),
    Text<22>(42, 28, "ASCii:", ANSWER(artInfo.asciiSince)).Of(Since).IfYes("ASCii:"),
    Text<22>(42, 29, "VGA:", ANSWER(artInfo.vgaSince)).Of(Since).IfYes("VGA:"),
    Text<22>(42, 30, "ANSi:", ANSWER(artInfo.ansiProgram)).Of(Program).IfYes("ANSi:"),
    Text<22>(42, 31, "ASCii:", ANSWER(artInfo.asciiProgram)).Of(Program).IfYes("ASCii:"),
    Text<22>(42, 32, "VGA:", ANSWER(artInfo.vgaProgram)).Of(Program).IfYes("VGA:"),
    Text<3>(42, 33, "ANSi:", ANSWER(artInfo.ansiLength)).Of(Length).IfYes("ANSi:"),
    Text<3>(56, 33, "ASCii:", ANSWER(artInfo.asciiLength)).Of(Length).IfYes("ASCii:"),
    Text<22>(42, 34, "VGA:", ANSWER(artInfo.vgaResolution)).Of("Resolution of").IfYes("VGA:"),
    Memo(ArtCommentsBlock, "Comments:", ANSWER(artInfo.comments)),
});

// Shared by four Text fields, not a Memo, so each line is read on its own and numbered with Entry.
constexpr std::string_view Procedure = "Give a four-line recursive procedure:";

// No field on this page depends on another. The last block writes to finalComments, a section of
// its own, which is why the page clears two sections.
constexpr auto Page5Fields = Resolve(std::array{
    Text<3>(44, 10, "What is the asciii code for the ESC key:", ANSWER(programmingInfo.escCode))
        .Under("Programming:"),
    Text<76>(3, 12, "What programming languages do you know (Rate yourself from 1 to 10 for each):",
             ANSWER(programmingInfo.languages)),
    Text<22>(36, 13, "Name the fastest sorting method:", ANSWER(programmingInfo.sortMethod)),
    // Four separate lines, each ended by its own Enter.
    Text<76>(3, 15, Procedure, ANSWER(programmingInfo.recursiveProc[0])).Entry(1),
    Text<76>(3, 16, Procedure, ANSWER(programmingInfo.recursiveProc[1])).Entry(2),
    Text<76>(3, 17, Procedure, ANSWER(programmingInfo.recursiveProc[2])).Entry(3),
    Text<76>(3, 18, Procedure, ANSWER(programmingInfo.recursiveProc[3])).Entry(4),
    Text<3>(46, 19,
            "What is the graphics mode for 320x200x256:", ANSWER(programmingInfo.graphicsMode)),
    Text<11>(27, 20, "Name the 10h interrupt:", ANSWER(programmingInfo.int10hName)),
    Text<9>(70, 20, "What is the VGA port number:", ANSWER(programmingInfo.vgaPort)),
    Text<76>(3, 22, "Give example code to make the cusor disappear:",
             ANSWER(programmingInfo.hideCursorCode)),
    YesNo(55, 23, "Have you ever written any utils/doors for any BBS':",
          ANSWER(programmingInfo.wroteDoors)),
    Memo(FinalCommentsBlock, "Final Comments.", ANSWER(finalComments.lines)),
});

#undef ANSWER

// In the order of PageId.
constexpr std::array<PageDescription, 5> Pages = {{
    {ScreenId::Page1,
     Page1Fields,
     {76, 42},
     false,
     [](ApplicantAnswers& a) {
       // These must be the sections the page's table writes to. If a row were added that selects
       // from another section, its old answer would survive a redo unless that section were
       // cleared here too.
       ClearSection(a.personalInfo);
       ClearSection(a.jobInterests);
     }},
    {ScreenId::Page2,
     Page2Fields,
     {76, 42},
     true,
     [](ApplicantAnswers& a) {
       ClearSection(a.boardAccess);
       ClearSection(a.phreakingInfo);
     }},
    {ScreenId::Page3,
     Page3Fields,
     {76, 42},
     false,
     [](ApplicantAnswers& a) {
       ClearSection(a.cardingInfo);
       ClearSection(a.hackingInfo);
     }},
    {ScreenId::Page4,
     Page4Fields,
     {76, 42},
     false,
     [](ApplicantAnswers& a) {
       ClearSection(a.literatureInfo);
       ClearSection(a.artInfo);
     }},
    {ScreenId::Page5,
     Page5Fields,
     {76, 41},
     false,
     [](ApplicantAnswers& a) {
       ClearSection(a.programmingInfo);
       ClearSection(a.finalComments);
     }},
}};

// The first field is one the cursor can be put on: a memo block places its own.
static_assert(Page1Fields.front().kind != FieldKind::Memo);
static_assert(Page2Fields.front().kind != FieldKind::Memo);
static_assert(Page3Fields.front().kind != FieldKind::Memo);
static_assert(Page4Fields.front().kind != FieldKind::Memo);
// ShowPage puts the cursor on the first field's cell, and ReadFields relies on that on the pages
// that do not place it themselves.
static_assert(Page5Fields.front().kind != FieldKind::Memo);

}  // namespace

// Reads one field where the cursor stands. It neither moves the cursor nor tests the condition;
// ReadFields does both before calling it.
void ReadPageField(const PageField& field, ApplicantAnswers& answers) {
  // A builder's destination function sets just the part its kind needs: text, flag or lines. The
  // cases below must use the matching part.
  const Destination to = field.destination(answers);
  switch (field.kind) {
    case FieldKind::Text:
      ReadTextField(field.maxLength, to.text);
      break;
    case FieldKind::Phone:
      ReadPhoneField(to.text);
      break;
    case FieldKind::Date:
      ReadDateField(to.text);
      break;
    case FieldKind::YesNo:
      ReadYesNo(*to.flag);
      break;
    case FieldKind::Sex:
      ReadSex(*to.flag);
      break;
    case FieldKind::Memo:
      // lines is a fixed array, so it is cut to the entries LinesOf filled: 2 for the phreaking
      // comments, 9 for the final ones.
      ReadMemoBlock(*field.memo, std::span(to.lines).first(to.lineCount));
      break;
  }
}

namespace {

// One pass over the fields. A conditional field's flag was answered earlier on this pass, after
// the sections had been cleared, so a skipped field stays empty.
void ReadFields(const PageDescription& page, ApplicantAnswers& answers) {
  for (std::size_t i = 0; i < page.fields.size(); ++i) {
    const PageField& field = page.fields[i];
    // Tested just before the field is read, not once for the whole page, since the governing
    // answer may have been given a moment ago in this same loop.
    if (!IsAsked(page, field, answers)) continue;
    // A memo block places its own cursor. The first field is normally left alone because ShowPage
    // has already gone there; placesFirstCursor, set for page II, makes the move happen again.
    const bool placeCursor = field.kind != FieldKind::Memo && (i > 0 || page.placesFirstCursor);
    if (placeCursor) MoveCursor(field.at.column, field.at.row);
    ReadPageField(field, answers);
  }
}

}  // namespace

const PageDescription& DescribePage(PageId page) {
  // The id is used as an index without a range check, so PageId and Pages must keep the same order
  // and length. The reference is to a constant that lasts for the whole run.
  return Pages[static_cast<std::size_t>(page)];
}

// The field must belong to the given page, because readIfYes is an index into that page's own
// table.
bool IsAsked(const PageDescription& page, const PageField& field, const ApplicantAnswers& answers) {
  // This has to come first: AlwaysRead is a marker, not an index into the fields.
  if (field.readIfYes == AlwaysRead) return true;
  // The destination only picks storage out of the record; reading the flag through it changes
  // nothing.
  auto& record = const_cast<ApplicantAnswers&>(answers);
  // The flag pointer is set here because Resolve accepts YesNo rows alone, and those are built
  // with FlagOf. Any non-zero value counts as yes.
  return *page.fields[field.readIfYes].destination(record).flag != 0;
}

void ShowPage(PageId id) {
  const PageDescription& page = DescribePage(id);
  const Cell first = page.fields.front().at;
  ClearScreen();
  DrawScreen(page.screen);
  // Leaves the cursor where the first pass of ReadFields expects it.
  MoveCursor(first.column, first.row);
}

// Starts reading at once, without drawing or clearing, so the page must already be on the screen
// and its two sections empty. It returns only when the caller accepts the page.
void RunPage(PageId id, ApplicantAnswers& answers) {
  const PageDescription& page = DescribePage(id);
  for (;;) {
    ReadFields(page, answers);
    MoveCursor(page.closingField.column, page.closingField.row);
    // Kept apart from the record: the confirmation is not one of the answers, and it starts at 0
    // on every round.
    Flag pageOk = 0;
    ReadYesNo(pageOk);
    if (pageOk != 0) return;

    // Keys typed from here on wait in the keyboard buffer: the first one cuts the fade-in short
    // and becomes the first keystroke of the first field.
    FadeOut(0);
    // Redrawn between the two fades. It does not take the answers, so the fields come up as the
    // page image has them.
    ShowPage(id);
    FadeIn(50);
    // Has to happen before the next pass. Suppose the caller first answered Y to the groups
    // question and typed names, then redoes the page and answers N: fields 15 and 16 are skipped,
    // and without this the old names would stay in the record beside the N.
    page.clearSections(answers);
  }
}
