#include "output/application_file.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace {

// The file being written and the line being written, counted from 1.
struct OutputFile {
  DurableFile file;
  int lineNumber;
};

void Put(OutputFile& out, std::string_view text) {
  PutDurableBytes(out.file, text);
}

template <std::size_t N>
void Put(OutputFile& out, const ShortString<N>& field) {
  Put(out, field.View());
}

void EndLine(OutputFile& out) {
  Put(out, "\r\n");
  ReportFailedLine(out.file, out.lineNumber);
  ++out.lineNumber;
}

// One line: its fixed texts and fields in order, then the line end.
template <typename... Pieces>
void Line(OutputFile& out, const Pieces&... pieces) {
  (Put(out, pieces), ...);
  EndLine(out);
}

void YesNo(OutputFile& out, Flag flag, std::string_view set, std::string_view zero) {
  Line(out, flag != 0 ? set : zero);
}

template <typename Section>
struct FlagLine {
  Flag Section::*flag;
  std::string_view set;
  std::string_view zero;
};

template <typename Section, std::size_t N>
void FlagLines(OutputFile& out, const Section& section,
               const std::array<FlagLine<Section>, N>& lines) {
  for (const FlagLine<Section>& line : lines) YesNo(out, section.*line.flag, line.set, line.zero);
}

// The label with the block's first line after it, the further lines bare below.
template <std::size_t N, std::size_t K>
void Block(OutputFile& out, std::string_view label, const std::array<ShortString<N>, K>& lines) {
  Line(out, label, lines[0]);
  for (std::size_t i = 1; i < K; ++i) Line(out, lines[i]);
}

template <std::size_t N, std::size_t K>
void BareLines(OutputFile& out, const std::array<ShortString<N>, K>& lines) {
  for (const ShortString<N>& line : lines) Line(out, line);
}

// Every heading but the first has an empty line before it; every heading one after it.
void Heading(OutputFile& out, std::string_view heading) {
  if (out.lineNumber > 1) Line(out);
  Line(out, heading);
  Line(out);
}

// The job grid of page I row by row; its warez answer is not written.
constexpr std::array<FlagLine<JobInterests>, 7> JobLines = {{
    {&JobInterests::wantsProgramming, "Program : Yeah", "Program : Nope"},
    {&JobInterests::wantsDrawAnsi, "Draw ANSi : Yeah", "Draw ANSi : Nope"},
    {&JobInterests::wantsPhreak, "Phreak : Yeah", "Phreak : Nope"},
    {&JobInterests::wantsHackBbs, "Hack BBS's : Yeah", "Hack BBS's : Nope"},
    {&JobInterests::wantsDrawVga, "Draw VGA : Yeah", "Draw VGA : Nope"},
    {&JobInterests::supportsPiracy, "Support Piracy : Yeah", "Support Piracy : Nope"},
    {&JobInterests::wantsWorkBbsSoftware, "Work BBS software : Yeah", "Work BBS software : Nope"},
}};

constexpr std::array<FlagLine<PhreakingInfo>, 4> PhreakingLines = {{
    {&PhreakingInfo::sharesCodes, "Will share codes : Yeah", "Will share codes : Nope"},
    {&PhreakingInfo::hacksOwnCodes, "Hacks own codes : Yeah", "Hacks own codes : Nope"},
    {&PhreakingInfo::usesCallingCards, "Uses calling cards : Yeah", "Uses calling cards : Nope"},
    {&PhreakingInfo::steadySupply, "Gets steady supply : Yeah", "Gets steady supply : Nope"},
}};

constexpr std::array<FlagLine<CardingInfo>, 3> CardingLines = {{
    {&CardingInfo::getsNamesAndExpiry, "Can get names and expiry dates : Yeah",
     "Can get names and expiry dates : Nope"},
    {&CardingInfo::cardsMerchandise, "Can card merchandise : Yeah", "Can card merchandies : Nope"},
    {&CardingInfo::hasDropSite, "Has drop site : Yeah", "Has drop site : Nope"},
}};

constexpr std::array<FlagLine<HackingInfo>, 8> HackedSystemLines = {{
    {&HackingInfo::hacksRenegade, "Hacks Renegade : Yeah", "Hacks Renegade : Nope"},
    {&HackingInfo::hacksTelegard, "Hacks Telegard : Yeah", "Hacks Telegard : Nope"},
    {&HackingInfo::hacksWildcat, "Hacks Wildcat : Yeah", "Hacks Wildcat : Nope"},
    {&HackingInfo::hacksUnix, "Hacks Unix : Yeah", "Hacks Unix : Nope"},
    {&HackingInfo::hacksPcBoard, "Hacks PCBoard : Yeah", "Hacks PCBoard : Nope"},
    {&HackingInfo::hacksOblivion, "Hacks Oblivion/2 : Yeah", "Hacks Oblivion/2 : Nope"},
    {&HackingInfo::hacksWwiv, "Hacks WWIV : Yeah", "Hacks WWIV : Nope"},
    {&HackingInfo::hacksLansWans, "Hacks Lans/Wans : Yeah", "Hacks Lans/Wans : Nope"},
}};

void WriteMainInfo(OutputFile& out, const PersonalInfo& p, const JobInterests& jobs) {
  Heading(out, "Main Info :");
  Line(out, "Handle : ", p.handle);
  Line(out, "Other Handles : ", p.otherHandles);
  Line(out, "Real Name : ", p.realName);
  Line(out, "City : ", p.city);
  Line(out, "Province/State : ", p.provinceState);
  Line(out, "Country : ", p.country);
  Line(out, "Voice Phone : ", p.voicePhone);
  Line(out, "VMB : ", p.vmbPhone);
  Line(out, "Date Phone : ", p.dataPhone);
  Line(out, "Pager : ", p.pagerPhone);
  Line(out, "Best time to call : ", p.bestTimeToCall);
  Line(out, "Birthdate : ", p.birthDate);
  Line(out, "Age : ", p.age);
  YesNo(out, p.isMale,
        "Sex : \xFA"
        "Male\xFA",
        "Sex : Female");
  if (p.inOtherGroups != 0) {
    Line(out, "Other groups : Yeah");
    Line(out, "Group names : ", p.groupNames);
    Line(out, "Group jobs : ", p.groupJobs);
  } else {
    Line(out, "Other groups : Nope");
  }
  FlagLines(out, jobs, JobLines);
  if (jobs.wantsWorkBbsSoftware != 0) Line(out, "BBS Software Known : ", jobs.bbsSoftwareKnown);
}

void WriteReferences(OutputFile& out, const BoardAccess& b) {
  Heading(out, "References :");
  Line(out, "BBS's on :");
  for (const BoardEntry& board : b.boards) {
    Line(out, board.name, " - ", board.phone, " - ", board.access, " - ", board.comments);
  }
  YesNo(out, b.sharesAccounts, "Will share access : Yeah", "Will share access : Nope");
  Line(out, "Users vouching :");
  BareLines(out, b.vouchers);
}

void WritePhreakingInfo(OutputFile& out, const PhreakingInfo& p) {
  Heading(out, "Phreaking Info :");
  Line(out, "Gets codes : ", p.codesSpeed);
  Line(out, "Been phreaking : ", p.phreakingSince);
  Line(out, "Hacks : ", p.systemsHacked);
  Line(out, "Codes reach to : ", p.phreakReach);
  FlagLines(out, p, PhreakingLines);
  Line(out, "Comments : ", p.commentLine1);
  Line(out, p.commentLine2);
}

// Its answer to "What else can you card:" is not written.
void WriteCardingInfo(OutputFile& out, const CardingInfo& c) {
  Heading(out, "Carding Info :");
  Line(out, "Been carding : ", c.cardingSince);
  Line(out, "Gets cards : ", c.cardFrequency);
  FlagLines(out, c, CardingLines);
  Block(out, "Comments : ", c.comments);
}

void WriteHackingInfo(OutputFile& out, const HackingInfo& h) {
  Heading(out, "Hacking Info :");
  if (h.canHack != 0) {
    Line(out, "Can hack : Yeah");
    FlagLines(out, h, HackedSystemLines);
    Line(out, "Other hacks : ", h.otherHacks);
    Line(out, "Hacked ", h.systemsHackedCount, " systems");
    Line(out, "Been hacking : ", h.hackingSince);
  } else {
    Line(out, "Can hack : Nope");
  }
  Block(out, "Comments : ", h.comments);
}

void WriteLiteratureInfo(OutputFile& out, const LiteratureInfo& l) {
  Heading(out, "Literature Info :");
  YesNo(out, l.doesReviews, "Can do reviews : Yeah", "Can do reviews : Nope");
  Line(out, "Last English course : ", l.englishGrade);
  Line(out, "Last English mark : ", l.englishMark);
  Block(out, "Personal description : ", l.description);
  Block(out, "Comments : ", l.comments);
}

// Each art form's details follow only its own yes; the ANSi bombs answer is not written.
void WriteArtInfo(OutputFile& out, const ArtInfo& a) {
  Heading(out, "Art Info :");
  if (a.drawsAnsi != 0) {
    Line(out, "Can do ANSi : Yeah");
    Line(out, "Been doing ANSi's : ", a.ansiSince);
    Line(out, "Uses : ", a.ansiProgram);
    Line(out, "Average ANSi length : ", a.ansiLength);
  } else {
    Line(out, "Can do ANSi : Nope");
  }
  if (a.drawsAscii != 0) {
    Line(out, "Can do ASCii : Yeah");
    Line(out, "Been doing ASCii's : ", a.asciiSince);
    Line(out, "Uses : ", a.asciiProgram);
    Line(out, "Average ASCii length : ", a.asciiLength);
  } else {
    Line(out, "Can do ASCii : Nope");
  }
  if (a.drawsVga != 0) {
    Line(out, "Can do VGA : Yeah");
    Line(out, "Been doing VGA's : ", a.vgaSince);
    Line(out, "Uses : ", a.vgaProgram);
    Line(out, "Average VGA resolution : ", a.vgaResolution);
  } else {
    Line(out, "Can do VGA : Nope");
  }
  Block(out, "Comments : ", a.comments);
}

void WriteProgrammingInfo(OutputFile& out, const ProgrammingInfo& p) {
  Heading(out, "Programming Info :");
  Line(out, "Esc code : ", p.escCode);
  Line(out, "Languages : ", p.languages);
  Line(out, "Fastest sorting method : ", p.sortMethod);
  Line(out, "Recursive procedure :");
  BareLines(out, p.recursiveProc);
  Line(out, "Graphics mode : ", p.graphicsMode);
  Line(out, "Interrupt 10h : ", p.int10hName);
  Line(out, "VGA port : ", p.vgaPort);
  Line(out, "Code to hide mouse :");
  Line(out, p.hideCursorCode);
  YesNo(out, p.wroteDoors, "Programmed doors : Yeah", "Programmed doors : Nope");
}

void WriteFinalComments(OutputFile& out, const FinalComments& f) {
  Heading(out, "Final Comments :");
  BareLines(out, f.lines);
}

}  // namespace

FileWriteStatus WriteApplicationFile(const ApplicantAnswers& answers) {
  OutputFile out{};
  out.lineNumber = 1;
  OpenDurableFile(out.file);
  if (out.file.status.errorCode == 0) {
    WriteMainInfo(out, answers.personalInfo, answers.jobInterests);
    WriteReferences(out, answers.boardAccess);
    WritePhreakingInfo(out, answers.phreakingInfo);
    WriteCardingInfo(out, answers.cardingInfo);
    WriteHackingInfo(out, answers.hackingInfo);
    WriteLiteratureInfo(out, answers.literatureInfo);
    WriteArtInfo(out, answers.artInfo);
    WriteProgrammingInfo(out, answers.programmingInfo);
    WriteFinalComments(out, answers.finalComments);
  }
  return CloseDurableFile(out.file);
}
