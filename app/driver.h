// The fixed sequence of the run, from the device menu to the written application file.
#pragma once

// Runs the whole form on the started console and returns the process exit code: 0 after a
// complete run, the run-time error number when the application file could not be written.
int RunApplication();
