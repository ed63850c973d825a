// The telnet protocol of one caller's connection, over libtelnet. Bytes from the peer go in,
// the data bytes come out with every command and subnegotiation taken away; the answers to the
// peer's negotiations (and our own offers) wait in a small buffer for the caller to send; our
// output is encoded for the wire. Option negotiation is libtelnet's RFC 1143 Q method, so an
// option changes state at most once per request and two sides never start a loop.
//
// Every byte from the peer is hostile: the replies that wait are capped, the terminal-type name
// and window size are bounded, an over-long subnegotiation is thrown away whole, and a peer that
// switches on compression of its own stream is refused. Nothing is allocated after Start beyond
// what libtelnet itself keeps: an option table and a subnegotiation buffer of at most 16 KB in
// each of the connection's two libtelnet trackers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct telnet_t;

class TelnetConnection {
 public:
  // Bits of TakeChanges.
  static constexpr unsigned SizeChanged = 1;  // a window size report that differs from the last
  static constexpr unsigned TypeChanged = 2;  // the terminal type became known
  static constexpr std::size_t MaxReplyBytes = 1024;
  static constexpr std::size_t MaxTypeBytes = 40;
  static constexpr int MaxSize = 999;

  TelnetConnection() = default;
  ~TelnetConnection();
  TelnetConnection(const TelnetConnection&) = delete;
  TelnetConnection& operator=(const TelnetConnection&) = delete;

  // Sets up the connection. With `negotiate`, queues our offers: WILL ECHO, WILL SGA, DO SGA,
  // DO NAWS, DO TTYPE, WILL BINARY, DO BINARY (an option the peer has already settled is not
  // offered again). Without (a board negotiated already), queues nothing but still parses IAC
  // and answers what the peer asks. Returns false only when libtelnet could not allocate its
  // state; Receive then takes nothing. Receive before Start sets up as Start(false) would, and a
  // later Start(true) still makes the offers.
  bool Start(bool negotiate);

  // Bytes from the peer. Strips IAC commands and subnegotiations, answers negotiations, and
  // writes the data bytes to `data` (data.size() >= in.size() is enough: data never grows; data
  // beyond data.size() is dropped). CR NUL and CR LF become one CR, also when the pair is split
  // across calls; a lone LF stays LF. Returns the number of data bytes.
  std::size_t Receive(std::span<const std::uint8_t> in, std::span<std::uint8_t> data);

  // Protocol bytes waiting to be sent (negotiation answers, our offers, TTYPE SEND), then
  // cleared; the view stays valid until the next Start or Receive. At most MaxReplyBytes ever
  // wait: past that, further replies are dropped whole, never cut.
  std::string_view TakeReplies();

  // Encodes our output for the wire into `out`: IAC doubled; while BINARY out is not agreed, a
  // CR not followed by LF within `in` becomes CR NUL (a CR that ends `in` too). Returns the bytes
  // written, or 0 if `out` is too small (out.size() >= 2 * in.size() always suffices).
  std::size_t Encode(std::span<const char> in, std::span<char> out) const;

  // The window size from NAWS: SizeKnown once a report came; a field of 0 means that field is
  // unknown, others are clamped to 1..MaxSize.
  bool SizeKnown() const { return sizeKnown_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // The first TTYPE IS answer, lower-cased, only [a-z0-9-+._] kept, at most MaxTypeBytes. A name
  // with nothing left, or one too long for libtelnet's buffer, counts as unknown.
  bool TypeKnown() const { return typeBytes_ > 0; }
  std::string_view TerminalType() const { return {type_.data(), typeBytes_}; }

  // Whether BINARY is agreed for the peer's data to us, and for ours to the peer.
  bool BinaryIn() const { return binaryIn_; }
  bool BinaryOut() const { return binaryOut_; }

  // Whether every offer and request we made has been answered: each offer by the peer's yes or
  // no, TTYPE SEND by a TTYPE IS, and an agreed NAWS by its first size report (an answer that
  // can no longer come, as after WONT, counts as answered). After Start(false) there is nothing
  // to wait for unless the peer itself offers TTYPE or NAWS.
  bool Settled() const { return pendingOffers_ == 0 && !typePending_ && !sizePending_; }

  // Changes since the last call: SizeChanged, TypeChanged.
  unsigned TakeChanges();

 private:
  struct Events;

  std::size_t Screen(std::span<const std::uint8_t> in, std::span<char> out);
  void AddReply(const char* bytes, std::size_t size);
  void AddData(const char* bytes, std::size_t size);

  telnet_t* tracker_ = nullptr;   // answers the peer by the Q method
  telnet_t* observer_ = nullptr;  // proxy mode: reports every verb, also a refusal of our offer
  bool negotiated_ = false;       // our offers are queued

  std::span<std::uint8_t> data_;  // the Receive under way
  std::size_t dataBytes_ = 0;
  bool afterCr_ = false;     // the last data byte was CR: a following LF or NUL is dropped
  bool discarding_ = false;  // in an over-long subnegotiation, until the next command
  enum class ScreenState : std::uint8_t { Data, AfterIac, AfterSb };
  ScreenState screen_ = ScreenState::Data;  // where Screen left off in the peer's bytes

  std::array<char, MaxReplyBytes> replies_{};
  std::size_t replyBytes_ = 0;
  unsigned sends_ = 0;  // replies libtelnet produced, kept or dropped

  std::uint8_t pendingOffers_ = 0;  // one bit per offer not yet answered
  bool typeRequested_ = false;
  bool typePending_ = false;
  bool typeAnswered_ = false;
  bool sizePending_ = false;
  bool binaryIn_ = false;
  bool binaryOut_ = false;

  bool sizeKnown_ = false;
  int columns_ = 0;
  int rows_ = 0;
  std::array<char, MaxTypeBytes> type_{};
  std::size_t typeBytes_ = 0;
  unsigned changes_ = 0;
};
