// The program: the application form run on the terminal it was started in.
#include "app/driver.h"
#include "output/application_file.h"
#include "terminal/session.h"
#include "terminal/terminal_backend.h"

int main() {
  SessionSetSignalCleanup(RemoveUnfinishedApplicationFile);
  return RunOnTerminal(RunApplication);
}
