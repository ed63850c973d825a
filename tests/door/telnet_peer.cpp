/*
 * Builds telnet byte sequences and plays the client against a TelnetConnection. Bytes given to
 * Peer::Receive go to the fromUs record and then to libtelnet, which calls OnEvent before
 * telnet_recv returns. What libtelnet sends piles up in output_ until TakeOutput hands it over and
 * records it in fromPeer. Exchange alternates between the two sides until a round passes in
 * silence.
 */
#include "tests/door/telnet_peer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace door_test {

std::string Verb(unsigned char verb, unsigned char option) {
  return {static_cast<char>(Iac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string Command(unsigned char cmd) {
  return {static_cast<char>(Iac), static_cast<char>(cmd)};
}

std::string Subnegotiation(unsigned char option, std::string_view payload) {
  std::string bytes = Command(TELNET_SB) + static_cast<char>(option);
  bytes += payload;
  bytes += Command(TELNET_SE);
  return bytes;
}

// Each number goes out as two bytes, high byte first, and a 0xff is doubled so it can't be read as
// a command: 80 becomes 00 50, and 255 becomes 00 ff ff.
std::string SizeReport(int columns, int rows) {
  std::string payload;
  for (const int v : {columns, rows}) {
    for (const int b : {(v >> 8) & 0xff, v & 0xff}) {
      payload += static_cast<char>(b);
      if (b == Iac) payload += static_cast<char>(Iac);
    }
  }
  return Subnegotiation(Naws, payload);
}

std::string TypeAnswer(std::string_view name) {
  std::string payload(1, static_cast<char>(TELNET_TTYPE_IS));
  payload += name;
  return Subnegotiation(Ttype, payload);
}

std::string Repeat(std::string_view bytes, std::size_t times) {
  std::string out;
  out.reserve(bytes.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += bytes;
  return out;
}

// Proxy mode reports verbs without answering them or keeping option state, so a repeated verb is
// counted again. libtelnet holds this object's address, so the object must stay where it is.
WireRecord::WireRecord() : telnet_(telnet_init(nullptr, &OnEvent, TELNET_FLAG_PROXY, this)) {}

WireRecord::~WireRecord() {
  telnet_free(telnet_);
}

void WireRecord::Feed(std::string_view bytes) {
  telnet_recv(telnet_, bytes.data(), bytes.size());
}

int WireRecord::Verbs(unsigned char verb, unsigned char option) const {
  // WILL, WONT, DO and DONT have the consecutive codes 251 to 254, which gives rows 0 to 3;
  // another verb would index outside the array.
  return verbs_[verb - Will][option];
}

int WireRecord::SenderSide(unsigned char option) const {
  return Verbs(Will, option) + Verbs(Wont, option);
}

int WireRecord::ReceiverSide(unsigned char option) const {
  return Verbs(Do, option) + Verbs(Dont, option);
}

int WireRecord::AllVerbs() const {
  int n = 0;
  for (const auto& perVerb : verbs_) {
    for (const int count : perVerb) n += count;
  }
  return n;
}

void WireRecord::OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
  auto& r = *static_cast<WireRecord*>(user);
  switch (ev->type) {
    case TELNET_EV_WILL:
      ++r.verbs_[Will - Will][ev->neg.telopt];
      break;
    case TELNET_EV_WONT:
      ++r.verbs_[Wont - Will][ev->neg.telopt];
      break;
    case TELNET_EV_DO:
      ++r.verbs_[Do - Will][ev->neg.telopt];
      break;
    case TELNET_EV_DONT:
      ++r.verbs_[Dont - Will][ev->neg.telopt];
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_SEND) ++r.typeRequests_;
      break;
    default:
      break;
  }
}

PeerPolicy SyncTermPeer() {
  PeerPolicy p;
  // In each row the first verb is about the client's own side and the second about ours: {Echo,
  // Wont, Do} won't echo itself but lets us echo.
  p.options = {{Binary, Will, Do},
               {Sga, Will, Do},
               {Echo, Wont, Do},
               {Ttype, Will, Dont},
               {Naws, Will, Dont}};
  p.opening = {{Will, Sga}, {Do, Sga}, {Will, Binary}, {Do, Binary}, {Do, Echo}};
  p.type = "SyncTERM";
  return p;
}

PeerPolicy PlainPeer() {
  PeerPolicy p;
  p.options = {{Sga, Will, Do}, {Echo, Wont, Do}, {Ttype, Will, Dont}, {Naws, Will, Dont}};
  p.columns = 132;
  p.rows = 43;
  p.type = "XTERM-256color";
  return p;
}

PeerPolicy RefusingPeer() {
  return {};
}

Peer::Peer(PeerPolicy policy) : policy_(std::move(policy)) {
  // libtelnet reads the table up to the entry with option -1 and keeps the pointer, so this row
  // goes in first and the vector must not change afterwards.
  policy_.options.push_back({-1, 0, 0});
  telnet_ = telnet_init(policy_.options.data(), &OnEvent, 0, this);
}

Peer::~Peer() {
  telnet_free(telnet_);
}

void Peer::Open() {
  // libtelnet drops a verb whose option is already in the wanted state, so a peer that has
  // answered our offers opens only with what is still unsaid.
  for (const auto& [verb, option] : policy_.opening) telnet_negotiate(telnet_, verb, option);
}

void Peer::Receive(std::string_view bytes) {
  fromUs.Feed(bytes);
  telnet_recv(telnet_, bytes.data(), bytes.size());
}

std::string Peer::TakeOutput() {
  std::string out;
  out.swap(output_);
  if (policy_.silent) out.clear();
  fromPeer.Feed(out);
  return out;
}

void Peer::OnEvent(telnet_t* t, telnet_event_t* ev, void* user) {
  auto& p = *static_cast<Peer*>(user);
  switch (ev->type) {
    case TELNET_EV_SEND:
      p.output_.append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_DO:
      // libtelnet raises this event once it has agreed, with its WILL already in output_, so the
      // size follows the WILL.
      if (ev->neg.telopt == Naws && p.policy_.sendsSize) {
        const char size[] = {
            static_cast<char>(p.policy_.columns >> 8), static_cast<char>(p.policy_.columns),
            static_cast<char>(p.policy_.rows >> 8), static_cast<char>(p.policy_.rows)};
        telnet_subnegotiation(t, Naws, size, sizeof size);
      }
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_SEND && !p.policy_.type.empty()) {
        telnet_ttype_is(t, p.policy_.type.c_str());
      }
      break;
    default:
      break;
  }
}

std::string ReceiveAll(TelnetConnection& conn, std::string_view in) {
  std::vector<std::uint8_t> data(in.size());
  const std::size_t n =
      conn.Receive(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), data);
  return std::string(reinterpret_cast<const char*>(data.data()), n);
}

int Exchange(TelnetConnection& conn, Peer& peer, std::string& data) {
  for (int round = 1; round <= MaxRounds; ++round) {
    const std::string ours(conn.TakeReplies());
    peer.Receive(ours);
    const std::string theirs = peer.TakeOutput();
    // The silent round is counted too, so two sides with nothing to say return 1.
    if (ours.empty() && theirs.empty()) return round;
    data += ReceiveAll(conn, theirs);
  }
  return MaxRounds + 1;
}

}  // namespace door_test
