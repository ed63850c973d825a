// The program: the application form run on the terminal it was started in.
#include "app/driver.h"
#include "terminal/terminal_backend.h"

int main() {
  return RunOnTerminal(RunApplication);
}
