// The plain front end: the questions of the five pages as lines of plain text, for screen
// readers, dumb terminals and scripts. It reads the same page descriptions as the full screen.
//
// Every answer line is typed, key by key and followed by Enter, into the very reader the page
// uses for the field, which runs on a console whose back end takes its keys from
// PlainNextKeys. Whatever the reader keeps is read back from the record and said; what it
// dropped is named. The front end itself never decides what an answer may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "form/answers.h"
#include "form/pages.h"

// Where the questions go and the answers come from.
class PlainLink {
 public:
  virtual ~PlainLink() = default;
  // Text for the reader; all of it is on show before the next ReadLine.
  virtual void Write(std::string_view text) = 0;
  // The next answer line, without its line end, cut to line.size(); false at the end of input.
  virtual bool ReadLine(std::span<char> line, std::size_t& length) = 0;
  // Ends the program with the exit code.
  virtual void Quit(int exitCode) = 0;
};

// The longest answer line taken; the rest of a longer line is dropped.
inline constexpr std::size_t MaxPlainLine = 1024;

// Starts (and, for tests, resets) the front end over a link.
void PlainStart(PlainLink& link);

// Writes one line of text.
void PlainSay(std::string_view line);

// The next key codes for the reader that waits, at most out.size() of them and at least one:
// what is left of the current answer line, or else the keys of a new line asked for. At the end
// of the answers it says at which question they ended and quits with exit code 1.
std::size_t PlainNextKeys(std::span<std::uint8_t> out);

// Asks the page's questions in order, under its section titles and with its conditions, then
// "Is this page ok"; N clears the page's sections and asks it again.
void AskPage(PageId page, ApplicantAnswers& answers);
