#include "door/telnet.h"

#include <cstddef>
#include <cstring>

#include "door/libtelnet_header.h"

namespace {

// What we support: libtelnet answers the peer from this table and never enables anything else.
// We echo (so the client does not), suppress go-ahead both ways and take BINARY both ways; the
// client may tell us its window size and terminal type. A client offering to echo is refused.
constexpr telnet_telopt_t Supported[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

struct Offer {
  unsigned char verb;  // TELNET_WILL or TELNET_DO
  unsigned char option;
};

// Our offers, in the order they go out. Bit i of pendingOffers_ is Offers[i].
constexpr Offer Offers[] = {
    {TELNET_WILL, TELNET_TELOPT_ECHO}, {TELNET_WILL, TELNET_TELOPT_SGA},
    {TELNET_DO, TELNET_TELOPT_SGA},    {TELNET_DO, TELNET_TELOPT_NAWS},
    {TELNET_DO, TELNET_TELOPT_TTYPE},  {TELNET_WILL, TELNET_TELOPT_BINARY},
    {TELNET_DO, TELNET_TELOPT_BINARY},
};
static_assert(std::size(Offers) <= 8);

// libtelnet switches to inflating the peer's stream when it receives IAC SB COMPRESS2 IAC SE,
// whether or not anyone agreed to it. We never do: two bytes that fail zlib's header check make
// libtelnet drop the inflater at once and go on with the plain bytes that follow.
constexpr char NotZlib[] = {'\xff', '\xff'};

// libtelnet stops buffering a subnegotiation at its size limit and passes the rest of it on as
// data. The warning it gives is the only sign (libtelnet 0.21 leaves the error code unset).
bool IsOverflow(const telnet_event_t& ev) {
  return ev.error.msg != nullptr && std::strstr(ev.error.msg, "buffer size limit") != nullptr;
}

bool TypeCharKept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' ||
         c == '_';
}

int SizeField(const char* b) {
  const int v = (static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]);
  return v > TelnetConnection::MaxSize ? TelnetConnection::MaxSize : v;
}

}  // namespace

// The event handlers of both trackers; a nested type so that they reach the connection's state.
struct TelnetConnection::Events {
  static void OnTracker(telnet_t* t, telnet_event_t* ev, void* user) {
    auto& c = *static_cast<TelnetConnection*>(user);
    switch (ev->type) {
      case TELNET_EV_DATA:
        if (!c.discarding_) c.AddData(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_SEND:
        c.AddReply(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_IAC:
        c.discarding_ = false;
        break;
      case TELNET_EV_WILL:
      case TELNET_EV_WONT:
      case TELNET_EV_DO:
      case TELNET_EV_DONT:
        c.discarding_ = false;
        OnStateChange(c, ev->type, ev->neg.telopt);
        break;
      case TELNET_EV_SUBNEGOTIATION:
        c.discarding_ = false;
        if (ev->sub.telopt == TELNET_TELOPT_NAWS) OnSize(c, ev->sub.buffer, ev->sub.size);
        break;
      case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name != nullptr) {
          OnType(c, ev->ttype.name);
        }
        break;
      case TELNET_EV_COMPRESS:
        if (ev->compress.state != 0) telnet_recv(t, NotZlib, sizeof NotZlib);
        break;
      case TELNET_EV_WARNING:
        if (IsOverflow(*ev)) OnOverflow(c);
        break;
      default:
        break;
    }
  }

  // The observer sees the same bytes in proxy mode: every verb the peer sends, including the
  // refusals that the Q method takes in silence. A verb for an option we offered answers it.
  static void OnObserver(telnet_t* t, telnet_event_t* ev, void* user) {
    auto& c = *static_cast<TelnetConnection*>(user);
    unsigned char answers = 0;
    switch (ev->type) {
      case TELNET_EV_DO:
      case TELNET_EV_DONT:
        answers = TELNET_WILL;
        break;
      case TELNET_EV_WILL:
      case TELNET_EV_WONT:
        answers = TELNET_DO;
        break;
      case TELNET_EV_COMPRESS:
        if (ev->compress.state != 0) telnet_recv(t, NotZlib, sizeof NotZlib);
        return;
      default:
        return;
    }
    for (std::size_t i = 0; i < std::size(Offers); ++i) {
      if (Offers[i].verb == answers && Offers[i].option == ev->neg.telopt) {
        c.pendingOffers_ &= static_cast<std::uint8_t>(~(1u << i));
      }
    }
  }

  // The tracker reports a change of an option's state: WILL/WONT for the peer's side, DO/DONT
  // for ours.
  static void OnStateChange(TelnetConnection& c, telnet_event_type_t type, unsigned char option) {
    const bool on = type == TELNET_EV_WILL || type == TELNET_EV_DO;
    const bool peerSide = type == TELNET_EV_WILL || type == TELNET_EV_WONT;
    switch (option) {
      case TELNET_TELOPT_BINARY:
        (peerSide ? c.binaryIn_ : c.binaryOut_) = on;
        break;
      case TELNET_TELOPT_TTYPE:
        if (!peerSide) break;
        if (on && !c.typeRequested_ && !c.typeAnswered_) {
          c.typeRequested_ = true;
          c.typePending_ = true;
          telnet_ttype_send(c.tracker_);
        } else if (!on) {
          c.typePending_ = false;
        }
        break;
      case TELNET_TELOPT_NAWS:
        if (peerSide) c.sizePending_ = on && !c.sizeKnown_;
        break;
      default:
        break;
    }
  }

  static void OnSize(TelnetConnection& c, const char* payload, std::size_t size) {
    if (size != 4) return;
    const int columns = SizeField(payload);
    const int rows = SizeField(payload + 2);
    if (!c.sizeKnown_ || columns != c.columns_ || rows != c.rows_) c.changes_ |= SizeChanged;
    c.sizeKnown_ = true;
    c.columns_ = columns;
    c.rows_ = rows;
    c.sizePending_ = false;
  }

  static void OnType(TelnetConnection& c, const char* name) {
    if (c.typeAnswered_) return;
    c.typeAnswered_ = true;
    c.typePending_ = false;
    std::size_t n = 0;
    for (const char* p = name; *p != '\0' && n < MaxTypeBytes; ++p) {
      const char lower = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
      if (TypeCharKept(lower)) c.type_[n++] = lower;
    }
    c.typeBytes_ = n;
    if (n > 0) c.changes_ |= TypeChanged;
  }

  // The rest of an over-long subnegotiation arrives as data: drop it up to the next command
  // (its IAC SE). Whatever we were waiting for in one has come, and is unknown.
  static void OnOverflow(TelnetConnection& c) {
    c.discarding_ = true;
    if (c.typePending_) {
      c.typePending_ = false;
      c.typeAnswered_ = true;
    }
    c.sizePending_ = false;
  }
};

TelnetConnection::~TelnetConnection() {
  if (tracker_ != nullptr) telnet_free(tracker_);
  if (observer_ != nullptr) telnet_free(observer_);
}

bool TelnetConnection::Start(bool negotiate) {
  if (tracker_ == nullptr) {
    tracker_ = telnet_init(Supported, &Events::OnTracker, 0, this);
    observer_ = telnet_init(nullptr, &Events::OnObserver, TELNET_FLAG_PROXY, this);
    if (tracker_ == nullptr || observer_ == nullptr) {
      if (tracker_ != nullptr) telnet_free(tracker_);
      if (observer_ != nullptr) telnet_free(observer_);
      tracker_ = observer_ = nullptr;
      return false;
    }
  }
  if (negotiate && !negotiated_) {
    negotiated_ = true;
    for (std::size_t i = 0; i < std::size(Offers); ++i) {
      // The Q method sends nothing for an option already settled or asked: then no answer is due.
      const unsigned before = sends_;
      telnet_negotiate(tracker_, Offers[i].verb, Offers[i].option);
      if (sends_ != before) pendingOffers_ |= static_cast<std::uint8_t>(1u << i);
    }
  }
  return true;
}

// Only the subnegotiations we asked for reach libtelnet as what they are: any other option's
// (MSSP, ZMP, ENVIRON and the like, whose parsers in libtelnet we never need) is renamed to
// BINARY, which libtelnet hands on unparsed, so that a hostile peer never feeds those parsers.
std::size_t TelnetConnection::Screen(std::span<const std::uint8_t> in, std::span<char> out) {
  std::size_t n = 0;
  for (const std::uint8_t b : in) {
    std::uint8_t c = b;
    switch (screen_) {
      case ScreenState::Data:
        if (b == TELNET_IAC) screen_ = ScreenState::AfterIac;
        break;
      case ScreenState::AfterIac:
        screen_ = b == TELNET_SB ? ScreenState::AfterSb : ScreenState::Data;
        break;
      case ScreenState::AfterSb:
        if (b != TELNET_TELOPT_TTYPE && b != TELNET_TELOPT_NAWS && b != TELNET_IAC) {
          c = TELNET_TELOPT_BINARY;
        }
        screen_ = b == TELNET_IAC ? ScreenState::AfterIac : ScreenState::Data;
        break;
    }
    out[n++] = static_cast<char>(c);
  }
  return n;
}

std::size_t TelnetConnection::Receive(std::span<const std::uint8_t> in,
                                      std::span<std::uint8_t> data) {
  if (tracker_ == nullptr && !Start(false)) return 0;
  data_ = data;
  dataBytes_ = 0;
  std::array<char, 1024> screened;
  while (!in.empty()) {
    const std::size_t chunk = std::min(in.size(), screened.size());
    const std::size_t n = Screen(in.first(chunk), screened);
    telnet_recv(observer_, screened.data(), n);
    telnet_recv(tracker_, screened.data(), n);
    in = in.subspan(chunk);
  }
  data_ = {};
  return dataBytes_;
}

std::string_view TelnetConnection::TakeReplies() {
  const std::string_view replies(replies_.data(), replyBytes_);
  replyBytes_ = 0;
  return replies;
}

std::size_t TelnetConnection::Encode(std::span<const char> in, std::span<char> out) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    const bool doubled = c == static_cast<char>(TELNET_IAC) ||
                         (c == '\r' && !binaryOut_ && (i + 1 == in.size() || in[i + 1] != '\n'));
    if (n + (doubled ? 2 : 1) > out.size()) return 0;
    out[n++] = c;
    if (doubled) out[n++] = c == '\r' ? '\0' : c;
  }
  return n;
}

unsigned TelnetConnection::TakeChanges() {
  const unsigned changes = changes_;
  changes_ = 0;
  return changes;
}

void TelnetConnection::AddReply(const char* bytes, std::size_t size) {
  ++sends_;
  if (size > MaxReplyBytes - replyBytes_) return;
  std::memcpy(replies_.data() + replyBytes_, bytes, size);
  replyBytes_ += size;
}

void TelnetConnection::AddData(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char b = bytes[i];
    if (afterCr_ && (b == '\n' || b == '\0')) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = b == '\r';
    if (dataBytes_ < data_.size()) data_[dataBytes_++] = static_cast<std::uint8_t>(b);
  }
}
