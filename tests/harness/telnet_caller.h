// A caller of the program in door mode: a telnet client (libtelnet) with its terminal, on one
// end of a connection whose other end is the program's standard input and output.
//
// Connect(socket, profile) calls over a connected socket (the bench's TCP connections);
// Spawn(program, options, profile) starts the program with the other end of a socket pair on
// its standard input and output, as inetd does, and standard error to a pipe (ErrorOutput()).
// The profile says which client calls: how it negotiates, which terminal type and size it
// gives, which keys its terminal sends and how its terminal reads the program's bytes
// (caller_terminal.h). Its screen is read as any TerminalSession's.
//
// Type(keys) sends keys written as an xterm sends them the way the profile's client sends them;
// SendData sends bytes as data (IAC doubled), SendRaw puts bytes on the connection as they are
// (broken telnet), SendSize sends a window size, Resize changes the caller's screen and tells
// the program. HangUp drops the connection (carrier loss). What is sent is queued and goes out
// while the caller is pumped (Pump, WaitUntil, WaitForExit) or flushed (Flush), so that a
// program that stops reading never blocks the caller.
//
// Faults() lists what the profile's client must never be sent (the bottom-right cell written
// with autowrap on, the alternate screen, colours beyond 16, telnet the client's library calls an
// error).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/caller_keys.h"
#include "tests/harness/terminal_session.h"
#include "tests/support/caller_terminal.h"

struct CallerProfile {
  const char* name;
  const char* terminalType;  // the answer to TTYPE SEND; nullptr: refuses TTYPE
  bool sendsSize;            // agrees to NAWS and sends its size
  bool binary;               // agrees to BINARY both ways
  bool agreesToEchoAndSga;   // lets the program echo, and suppresses go-ahead
  // Offers before the program says anything, as SyncTERM does: WILL SGA, DO SGA, WILL BINARY,
  // DO BINARY, DO ECHO.
  bool opensNegotiation;
  bool cp437;  // a BBS terminal: code page 437 bytes
  QueryAnswers answers;
  KeySet keys;
  std::string_view enterWithoutBinary;  // how Enter goes while the caller does not send binary
  int rows = 25;
  int columns = 80;
};

// SyncTERM in its own window (its palette can be redefined) and on a text console.
inline constexpr CallerProfile SyncTermCaller = {.name = "SyncTerm",
                                                 .terminalType = "syncterm",
                                                 .sendsSize = true,
                                                 .binary = true,
                                                 .agreesToEchoAndSga = true,
                                                 .opensNegotiation = true,
                                                 .cp437 = true,
                                                 .answers = QueryAnswers::SyncTermPalette,
                                                 .keys = KeySet::Bbs,
                                                 .enterWithoutBinary = "\r\n"};
inline constexpr CallerProfile SyncTermTextConsoleCaller = {
    .name = "SyncTermTextConsole",
    .terminalType = "syncterm",
    .sendsSize = true,
    .binary = true,
    .agreesToEchoAndSga = true,
    .opensNegotiation = true,
    .cp437 = true,
    .answers = QueryAnswers::SyncTermTextConsole,
    .keys = KeySet::Bbs,
    .enterWithoutBinary = "\r\n"};
// A plain ANSI-BBS terminal: it gives its type but not its size, answers no query and keeps to
// the network virtual terminal (no BINARY).
inline constexpr CallerProfile AnsiBbsCaller = {.name = "AnsiBbs",
                                                .terminalType = "ANSI",
                                                .sendsSize = false,
                                                .binary = false,
                                                .agreesToEchoAndSga = true,
                                                .opensNegotiation = false,
                                                .cp437 = true,
                                                .answers = QueryAnswers::Nothing,
                                                .keys = KeySet::Bbs,
                                                .enterWithoutBinary = "\r\n"};
// A telnet client in an xterm.
inline constexpr CallerProfile XtermCaller = {.name = "Xterm256Color",
                                              .terminalType = "xterm-256color",
                                              .sendsSize = true,
                                              .binary = true,
                                              .agreesToEchoAndSga = true,
                                              .opensNegotiation = false,
                                              .cp437 = false,
                                              .answers = QueryAnswers::Xterm,
                                              .keys = KeySet::Xterm,
                                              .enterWithoutBinary = "\r\n"};
// A dumb telnet client: it refuses every option and its terminal answers cursor reports only.
inline constexpr CallerProfile DumbTelnetCaller = {.name = "NoNawsNoTtype",
                                                   .terminalType = nullptr,
                                                   .sendsSize = false,
                                                   .binary = false,
                                                   .agreesToEchoAndSga = false,
                                                   .opensNegotiation = false,
                                                   .cp437 = true,
                                                   .answers = QueryAnswers::CursorReportsOnly,
                                                   .keys = KeySet::Bbs,
                                                   .enterWithoutBinary = {"\r\0", 2}};

struct DoorOptions {
  std::vector<std::string> args;  // after the program name
  // "NAME=value" entries added to the small environment (PATH, HOME, LANG and the sanitizers'
  // options), replacing one of the same name; "NAME" alone removes it.
  std::vector<std::string> env;
  std::string workingDirectory;  // empty: the current one
};

// What the spawned program used, once it has ended.
struct ResourceUse {
  double cpuSeconds = 0;  // user and system
  long maxResidentKb = 0;
};

class TelnetCaller : public TerminalSession {
 public:
  TelnetCaller();
  ~TelnetCaller() override;

  bool Connect(int socket, const CallerProfile& profile);
  bool Spawn(const std::string& program, const DoorOptions& options, const CallerProfile& profile);
  pid_t Pid() const;
  const CallerProfile& Profile() const;

  void Type(std::string_view keys) override;
  void SendData(std::string_view bytes);
  void SendRaw(std::string_view bytes);
  void SendSize(int columns, int rows);
  void SendTerminalType(std::string_view name);
  // From now on the answer to TTYPE SEND (the caller must agree to TTYPE).
  void AnswerTerminalTypeWith(std::string name);
  void Resize(int rows, int columns);
  void HangUp();
  // Writes what is queued, without reading, for up to timeoutMs; true when all went.
  bool Flush(int timeoutMs);
  std::size_t QueuedBytes() const;

  bool Pump(int timeoutMs) override;
  bool WaitForExit(int timeoutMs, ExitStatus* status = nullptr) override;
  // Waits for the spawned program to end without reading anything from it.
  bool WaitForExitUnread(int timeoutMs, ExitStatus* status = nullptr);
  // Whether the program has closed the connection.
  bool HungUpByProgram() const;

  // Whether the program sent IAC `command` `option` (WILL, WONT, DO, DONT).
  bool ProgramSent(std::uint8_t command, std::uint8_t option) const;
  int TerminalTypeRequests() const;
  // Whether the caller sends binary now (the program agreed to its BINARY).
  bool SendsBinary() const;
  const std::vector<std::string>& Faults() const;
  // Whether the caller's terminal had its bottom-right cell drawn with its autowrap off.
  bool CornerDrawnWithoutWrap() const;
  const std::string& ErrorOutput() const;
  ResourceUse Usage() const;
  // The spawned program's peak resident memory since it started (VmHWM), as last seen while the
  // caller waited; 0 before the first look.
  long PeakResidentKbSeen() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};
