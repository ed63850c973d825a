// The fixed sequence of the run, from the device menu to the written application file.
#pragma once

#include <string_view>

#include "output/application_file.h"

// What the command line changes in the run; the defaults give the run of a bare start.
struct RunSettings {
  std::string_view moduleFile = "halcyon.mod";  // kept by the caller for the whole run
  bool noSound = false;                         // no device menu: "No sound"
  // The closing screen's music fade after its pause; a door, which plays no music, skips it.
  bool closingFade = true;
};

// Sets what the next RunApplication uses.
void SetRunSettings(const RunSettings& settings);

// Runs the whole form on the started console and returns the process exit code: 0 after a
// complete run, the run-time error number when the application file could not be written.
int RunApplication();

// The same questions as plain text on the plain console (PlainStart done): no menu, music, fades
// or pauses. Returns as RunApplication; the run-time error is said as a line of its own.
int RunPlainApplication();

// The outcome of the last run's write of the application file (all zero before one).
const FileWriteStatus& LastFileWriteStatus();
