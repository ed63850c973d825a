// The other side of a telnet connection in the tests: a client made with libtelnet (its own
// options, its opening, its answers to NAWS and TTYPE), records of what each side sent as
// libtelnet reads it, and helpers that spell protocol bytes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/libtelnet_header.h"
#include "door/telnet.h"

namespace door_test {

constexpr unsigned char Iac = TELNET_IAC;
constexpr unsigned char Will = TELNET_WILL;
constexpr unsigned char Wont = TELNET_WONT;
constexpr unsigned char Do = TELNET_DO;
constexpr unsigned char Dont = TELNET_DONT;
constexpr unsigned char Binary = TELNET_TELOPT_BINARY;
constexpr unsigned char Echo = TELNET_TELOPT_ECHO;
constexpr unsigned char Sga = TELNET_TELOPT_SGA;
constexpr unsigned char Ttype = TELNET_TELOPT_TTYPE;
constexpr unsigned char Naws = TELNET_TELOPT_NAWS;
constexpr unsigned char Linemode = TELNET_TELOPT_LINEMODE;

// IAC verb option.
std::string Verb(unsigned char verb, unsigned char option);
// IAC cmd.
std::string Command(unsigned char cmd);
// IAC SB option payload IAC SE; the payload is written as it goes on the wire (IAC doubled).
std::string Subnegotiation(unsigned char option, std::string_view payload);
// A NAWS report of columns x rows, IAC doubled.
std::string SizeReport(int columns, int rows);
// A TTYPE IS answer.
std::string TypeAnswer(std::string_view name);
std::string Repeat(std::string_view bytes, std::size_t times);

// Everything one side sent, read by libtelnet in proxy mode: verbs counted per option, and
// subnegotiations.
class WireRecord {
 public:
  WireRecord();
  ~WireRecord();
  WireRecord(const WireRecord&) = delete;
  WireRecord& operator=(const WireRecord&) = delete;

  void Feed(std::string_view bytes);
  int Verbs(unsigned char verb, unsigned char option) const;
  // Every verb about the sender's own side of an option (WILL, WONT) or the receiver's (DO,
  // DONT): once an option is settled, each side says at most one.
  int SenderSide(unsigned char option) const;
  int ReceiverSide(unsigned char option) const;
  int AllVerbs() const;
  int TypeRequests() const { return typeRequests_; }

 private:
  static void OnEvent(telnet_t* t, telnet_event_t* ev, void* user);
  telnet_t* telnet_;
  std::array<std::array<int, 256>, 4> verbs_{};  // [verb - TELNET_WILL][option]
  int typeRequests_ = 0;
};

struct PeerPolicy {
  std::vector<telnet_telopt_t> options;                          // what it agrees to
  std::vector<std::pair<unsigned char, unsigned char>> opening;  // verbs it starts with
  bool sendsSize = true;  // reports its size once it agrees to NAWS
  int columns = 80;
  int rows = 25;
  std::string type;     // its answer to TTYPE SEND; empty: it never answers
  bool silent = false;  // says nothing at all
};

// Its opening before we say anything: WILL SGA, DO SGA, WILL BINARY, DO BINARY, DO ECHO; then
// it agrees to TTYPE (answering "SyncTERM") and to NAWS (80x25).
PeerPolicy SyncTermPeer();
// A plain client: echo and go-ahead as we ask, its size and type, no BINARY.
PeerPolicy PlainPeer();
// Refuses every option.
PeerPolicy RefusingPeer();

class Peer {
 public:
  explicit Peer(PeerPolicy policy);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends the policy's opening.
  void Open();
  void Receive(std::string_view fromUs);
  std::string TakeOutput();

  WireRecord fromUs;
  WireRecord fromPeer;

 private:
  static void OnEvent(telnet_t* t, telnet_event_t* ev, void* user);
  PeerPolicy policy_;
  telnet_t* telnet_;
  std::string output_;
};

// Our data bytes from `in`, through a buffer of exactly in.size() bytes.
std::string ReceiveAll(TelnetConnection& conn, std::string_view in);

constexpr int MaxRounds = 20;
// Passes bytes both ways until neither side has more to say, adding our data to `data`. Returns
// the rounds it took; a negotiation loop never ends, and shows as MaxRounds + 1.
int Exchange(TelnetConnection& conn, Peer& peer, std::string& data);

}  // namespace door_test
