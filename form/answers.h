// The answer record: every answer of the questionnaire, in ten sections, two per page. The
// driver owns the one instance of the run and hands it to the pages and the writer; clearing a
// section fills it with zero bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "input/short_string.h"

using Flag = std::uint8_t;  // 1 for yes (and male), 0 for no; any non-zero value is yes
using PhoneText = ShortString<10>;
using DateText = ShortString<6>;

struct PersonalInfo {
  ShortString<20> handle;
  ShortString<35> otherHandles;
  ShortString<20> realName;
  ShortString<20> city;
  ShortString<20> provinceState;
  ShortString<20> country;
  PhoneText voicePhone;
  PhoneText vmbPhone;
  PhoneText dataPhone;
  PhoneText pagerPhone;
  ShortString<42> bestTimeToCall;
  DateText birthDate;
  ShortString<2> age;
  Flag isMale;
  Flag inOtherGroups;
  ShortString<33> groupNames;
  ShortString<33> groupJobs;
};

// Declared in the order of the job block's columns on the screen, not the reading order.
struct JobInterests {
  Flag wantsProgramming;
  Flag wantsHackBbs;
  Flag wantsWorkBbsSoftware;
  ShortString<45> bbsSoftwareKnown;
  Flag wantsDrawAnsi;
  Flag wantsDrawVga;
  Flag wantsWarez;
  Flag wantsPhreak;
  Flag supportsPiracy;
};

struct BoardEntry {
  ShortString<15> name;
  PhoneText phone;
  ShortString<6> access;
  ShortString<21> comments;
};

struct BoardAccess {
  std::array<BoardEntry, 5> boards;
  Flag sharesAccounts;
  std::array<ShortString<21>, 3> vouchers;
};

struct PhreakingInfo {
  ShortString<22> codesSpeed;
  ShortString<22> phreakingSince;
  ShortString<36> systemsHacked;
  ShortString<22> phreakReach;
  Flag sharesCodes;
  Flag hacksOwnCodes;
  Flag usesCallingCards;
  Flag steadySupply;
  ShortString<66> commentLine1;
  ShortString<76> commentLine2;
};

using CommentBlock = std::array<ShortString<76>, 5>;

struct CardingInfo {
  ShortString<22> cardingSince;
  ShortString<22> cardFrequency;
  Flag getsNamesAndExpiry;
  Flag cardsMerchandise;
  Flag hasDropSite;
  ShortString<36> otherCarding;
  CommentBlock comments;
};

struct HackingInfo {
  Flag canHack;
  Flag hacksRenegade;
  Flag hacksTelegard;
  Flag hacksWildcat;
  Flag hacksUnix;
  Flag hacksPcBoard;
  Flag hacksOblivion;
  Flag hacksWwiv;
  Flag hacksLansWans;
  ShortString<36> otherHacks;
  ShortString<3> systemsHackedCount;
  ShortString<22> hackingSince;
  CommentBlock comments;
};

struct LiteratureInfo {
  Flag doesReviews;
  ShortString<7> englishGrade;
  ShortString<3> englishMark;
  std::array<ShortString<76>, 6> description;
  CommentBlock comments;
};

struct ArtInfo {
  Flag drawsAnsi;
  Flag drawsAscii;
  Flag drawsVga;
  Flag drawsAnsiBombs;
  ShortString<22> ansiSince;
  ShortString<22> asciiSince;
  ShortString<22> vgaSince;
  ShortString<22> ansiProgram;
  ShortString<22> asciiProgram;
  ShortString<22> vgaProgram;
  ShortString<3> ansiLength;
  ShortString<3> asciiLength;
  ShortString<22> vgaResolution;
  CommentBlock comments;
};

struct ProgrammingInfo {
  ShortString<3> escCode;
  ShortString<76> languages;
  ShortString<22> sortMethod;
  std::array<ShortString<76>, 4> recursiveProc;
  ShortString<3> graphicsMode;
  ShortString<11> int10hName;
  ShortString<9> vgaPort;
  ShortString<76> hideCursorCode;
  Flag wroteDoors;
};

struct FinalComments {
  std::array<ShortString<78>, 9> lines;
};

struct ApplicantAnswers {
  PersonalInfo personalInfo;
  JobInterests jobInterests;
  BoardAccess boardAccess;
  PhreakingInfo phreakingInfo;
  CardingInfo cardingInfo;
  HackingInfo hackingInfo;
  LiteratureInfo literatureInfo;
  ArtInfo artInfo;
  ProgrammingInfo programmingInfo;
  FinalComments finalComments;
};

static_assert(std::is_trivially_copyable_v<ApplicantAnswers>);
static_assert(std::is_standard_layout_v<ApplicantAnswers>);

// Every text empty (length 0, all cells zero) and every flag false.
template <typename Section>
void ClearSection(Section& section) {
  static_assert(std::is_trivially_copyable_v<Section>);
  std::memset(&section, 0, sizeof section);
}

inline void ClearAllAnswers(ApplicantAnswers& answers) {
  ClearSection(answers);
}
