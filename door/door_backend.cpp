#include "door/door_backend.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/call_log.h"
#include "screen/cp437.h"
#include "terminal/clock.h"
#include "terminal/session.h"

namespace {

// How long the client's telnet answers and its answers to the queries are waited for.
constexpr int NegotiationMs = 1000;
constexpr int NegotiationRefusedMs = 250;  // once every offer is answered but something is missing
constexpr int ProbeMs = 1000;
constexpr int CloseDrainMs = 5000;
constexpr int EndDrainMs = 1000;
// A caller who takes none of the output waiting for this long has stopped reading.
constexpr std::uint64_t StallMs = 60000;
// Deadlines (idle, time left, a stalled reader) are looked at at least this often.
constexpr int DeadlineCheckMs = 1000;
// Protocol answers are dropped while this much output waits for a caller who does not read.
constexpr std::size_t MaxPendingForReplies = 64 * 1024;
// The kernel's send buffer for the connection, so that a caller who never reads holds little.
constexpr int SendBufferBytes = 64 * 1024;
// The size assumed when the client tells none.
constexpr int DefaultRows = 25;
constexpr int DefaultColumns = 80;

// Moves the cursor to row and column 255 and asks where it went: the client's screen size.
constexpr std::string_view SizeQuery = "\x1b[255;255H\x1b[6n";
// CTerm's device attributes, then DA1, which every ANSI client answers last.
constexpr std::string_view BbsQueries = "\x1b[<c\x1b[c";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Terminal types of programs that take UTF-8 and xterm's sequences.
constexpr std::string_view XtermLikeTypes[] = {
    "xterm", "screen",  "tmux",  "rxvt",    "vt100",     "vt102",   "vt220",
    "linux", "putty",   "gnome", "konsole", "alacritty", "kitty",   "foot",
    "st-",   "wezterm", "iterm", "eterm",   "mlterm",    "contour", "ghostty",
};

// A connection the kernel holds little for and that notices a vanished peer: a small send
// buffer, no delay for small writes (keys echo at once), keepalive probes after a minute.
void TuneConnection(int fd) {
  int size = SendBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int idle = 60, interval = 10, count = 3;
  // These fail harmlessly on a connection that is not TCP.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

int ClampSize(int value, int fallback) {
  if (value <= 0) return fallback;
  return std::min(value, 999);
}

}  // namespace

ClientKind ClientKindOf(std::string_view type) {
  for (std::string_view prefix : XtermLikeTypes) {
    if (StartsWith(type, prefix)) return ClientKind::XtermLike;
  }
  return ClientKind::AnsiBbs;
}

ClientLook ChooseClientLook(ClientKind kind, std::string_view type, const ProbeReplies& replies) {
  ClientLook look;
  if (kind == ClientKind::AnsiBbs) {
    const bool palette = (replies.ctermAttributes >> CtermPaletteAttribute) & 1u;
    look.mode = palette ? ColourMode::TerminalPalette : ColourMode::Basic16;
    look.cursorShapes = replies.cterm;
    // CTerm documents autowrap off as writing the last column without moving or scrolling, so
    // its corner can be drawn; other BBS clients may not know the mode and keep it blank.
    look.autowrapOff = replies.cterm;
    look.skipCorner = !look.autowrapOff;
    return look;
  }
  TerminalTraits traits;
  traits.term = type;
  traits.replies = replies;
  look.mode = ChooseRemoteColourMode(traits);
  look.glyphs = GlyphEncoding::Utf8;
  look.boldBright = false;
  look.skipCorner = false;
  look.cursorShapes = true;
  return look;
}

const KeyTable& BbsKeys() {
  static const KeyTable table = [] {
    struct Key {
      std::string_view bytes;
      std::uint8_t scan;
    };
    constexpr Key Keys[] = {
        {"\x7f", ScanDelete}, {"\x1b[K", ScanEnd},    {"\x1b[@", ScanInsert},
        {"\x1b[H", ScanHome}, {"\x1b[V", ScanPageUp}, {"\x1b[U", ScanPageDown},
    };
    KeyTable t;
    for (const Key& k : Keys) {
      AddTerminalKey(
          t, std::span(reinterpret_cast<const std::uint8_t*>(k.bytes.data()), k.bytes.size()), 0,
          k.scan);
    }
    return t;
  }();
  return table;
}

std::size_t Cp437InputToUtf8(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t m = 0;
  for (const std::uint8_t b : in) {
    if (m + 3 > out.size()) break;
    if (b >= 0x80) {
      m += Cp437ToUtf8(b, reinterpret_cast<char*>(out.data() + m));
    } else {
      out[m++] = b;
    }
  }
  return m;
}

CallTimeEnd CallTimeOver(const DoorSettings& settings, std::uint64_t startMs,
                         std::uint64_t lastKeyMs, std::uint64_t nowMs) {
  constexpr std::uint64_t MinuteMs = 60000;
  const auto over = [&](std::uint64_t fromMs, int minutes) {
    return nowMs >= fromMs && nowMs - fromMs >= static_cast<std::uint64_t>(minutes) * MinuteMs;
  };
  if (settings.idleMinutes > 0 && over(std::max(startMs, lastKeyMs), settings.idleMinutes)) {
    return CallTimeEnd::Idle;
  }
  if (settings.minutesLeft >= 0 && over(startMs, settings.minutesLeft)) {
    return CallTimeEnd::TimeLeft;
  }
  if (settings.maxMinutes > 0 && over(startMs, settings.maxMinutes)) return CallTimeEnd::MaxLength;
  return CallTimeEnd::None;
}

DoorBackend::DoorBackend() : FramedBackend({"screen", ".", "form"}) {}

int DoorBackend::Open(const DoorSettings& settings) {
  settings_ = settings;
  if (const int error = SessionStartOnConnection(settings.outFd); error != 0) return error;
  link_.Open(settings.outFd);
  SessionSetOutput(link_.Fd());
  SessionSetFlagsToRestore(settings.outFd, link_.SavedFlags());
  if (settings.inFd != settings.outFd) {
    const int flags = fcntl(settings.inFd, F_GETFL);
    if (flags >= 0) fcntl(settings.inFd, F_SETFL, flags | O_NONBLOCK);
  }
  ResetFrames();
  input_.SetEscapeRule(EscapeRule::Network);
  inFd_ = settings.inFd;
  longestWaitMs_ = DeadlineCheckMs;
  onScreen_ = false;
  startMs_ = lastProgressMs_ = MonotonicMs();
  lastBytesSent_ = 0;
  lastQueued_ = 0;
  SessionSetRestore("\x1b[0m\x1b[?25h");
  SessionEnterRawMode();

  telnet_.Start(settings.negotiate);
  SendRaw(telnet_.TakeReplies());
  if (settings.negotiate) Negotiate();
  kind_ = telnet_.TypeKnown() ? ClientKindOf(telnet_.TerminalType()) : ClientKind::AnsiBbs;
  if (kind_ == ClientKind::AnsiBbs) input_.SetKeys(BbsKeys());
  Probe();
  char restore[64];
  const int n =
      std::snprintf(restore, sizeof restore, "\x1b[0m%s%s%s\x1b[?25h",
                    look_.mode == ColourMode::TerminalPalette ? "\x1b]104\x1b\\" : "",
                    look_.autowrapOff ? "\x1b[?7h" : "", look_.cursorShapes ? "\x1b[0 q" : "");
  SessionSetRestore(std::string_view(restore, n > 0 ? static_cast<std::size_t>(n) : 0));
  // Armed above before it is needed: every way out turns autowrap back on.
  if (look_.autowrapOff) Send("\x1b[?7l");
  return 0;
}

// Waits for the client's answers to our offers: its terminal type and window size.
void DoorBackend::Negotiate() {
  const std::uint64_t start = MonotonicMs();
  for (;;) {
    const std::uint64_t elapsed = MonotonicMs() - start;
    if (telnet_.TypeKnown() && telnet_.SizeKnown()) return;
    if (elapsed >= NegotiationMs) return;
    if (telnet_.Settled() && elapsed >= NegotiationRefusedMs) return;
    WaitOnce(static_cast<int>(std::min<std::uint64_t>(NegotiationMs - elapsed, 50)));
  }
}

// Asks the client what it is and, without a size from the telnet layer, how large its screen is.
void DoorBackend::Probe() {
  ProbeReplies replies;
  if (!telnet_.SizeKnown()) Send(SizeQuery);
  Send(kind_ == ClientKind::AnsiBbs ? BbsQueries : ProbeQueries);
  AwaitReplies(replies, ProbeMs);
  if (telnet_.SizeKnown()) {
    SetScreenSize(ClampSize(telnet_.Rows(), DefaultRows),
                  ClampSize(telnet_.Columns(), DefaultColumns));
  } else {
    SetScreenSize(ClampSize(replies.reportedRow, DefaultRows),
                  ClampSize(replies.reportedColumn, DefaultColumns));
  }
  look_ = ChooseClientLook(kind_, telnet_.TerminalType(), replies);
  if (settings_.colour) look_.mode = *settings_.colour;
  if (settings_.asciiGlyphs && look_.glyphs == GlyphEncoding::Cp437) {
    look_.glyphs = GlyphEncoding::Cp437Printable;
  }
  view_ = FrameView{};
  view_.mode = look_.mode;
  view_.glyphs = look_.glyphs;
  view_.boldBright = look_.boldBright;
  view_.skipCorner = look_.skipCorner;
  view_.cursorShapes = look_.cursorShapes;
  // The size query left the cursor in the corner; the first frame clears the screen.
  Send("\x1b[H");
}

void DoorBackend::Close() {
  FlushPlain();
  Pump();
  link_.Drain(CloseDrainMs);
  // The last frame may have waited for the one before it to go out.
  if (frameDue_) {
    Pump();
    link_.Drain(CloseDrainMs);
  }
  if (onScreen_) {
    // The last screen stays; below it the caller's terminal is the board's again.
    char text[32];
    const int n = std::snprintf(text, sizeof text, "\x1b[%d;1H", std::min(rows_, latest_.rows));
    if (n > 0) Send(std::string_view(text, static_cast<std::size_t>(n)));
  }
  link_.Drain(CloseDrainMs);
  SessionRestore();
  link_.Close();
  SessionEnd();
}

void DoorBackend::EndCall(std::string_view toCaller, std::string_view toLog, int code) {
  // A frame on its way is let finish for a moment, so that the line below lands whole.
  if (link_.Drain(EndDrainMs) == LinkStatus::Done && !toCaller.empty()) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, "\x1b[0m\x1b[?25h\x1b[%d;1H\r\n%.*s\r\n", rows_,
                                static_cast<int>(std::min<std::size_t>(toCaller.size(), 200)),
                                toCaller.data());
    if (n > 0) {
      std::array<char, 512> wire;
      const std::size_t w = telnet_.Encode(
          std::span(text, std::min<std::size_t>(n, sizeof text - 1)), std::span(wire));
      link_.Send(std::string_view(wire.data(), w));
      link_.Drain(EndDrainMs);
    }
  }
  SessionRestore();
  link_.Close();
  SessionEnd();
  CallLogEnd(toLog);
  std::exit(code);
}

void DoorBackend::InputEnded() {
  EndCall("", "the caller hung up", 1);
}

void DoorBackend::Lost() {
  EndCall("", "the caller's connection was lost", 1);
}

// Protocol bytes: sent as they are.
void DoorBackend::SendRaw(std::string_view bytes) {
  if (bytes.empty()) return;
  if (link_.Send(bytes) == LinkStatus::Gone) Lost();
}

// Our own output: encoded for the telnet connection.
void DoorBackend::Send(std::string_view bytes) {
  std::array<char, 2048> wire;
  while (!bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), wire.size() / 2);
    const std::size_t n = telnet_.Encode(std::span(bytes.data(), chunk), std::span(wire));
    SendRaw(std::string_view(wire.data(), n));
    bytes.remove_prefix(chunk);
  }
}

void DoorBackend::OnInputEvent(InputEvent event) {
  switch (event) {
    case InputEvent::None:
      return;
    case InputEvent::Interrupt:
      EndCall("", "the caller pressed Ctrl-C", 130);
    case InputEvent::ThreeBreaks:
      EndCall("Ended by Ctrl-C pressed three times.", "the caller pressed Ctrl-C three times", 130);
    case InputEvent::QuitNotice:
      EndCall("", "the caller's screen was too small", 130);
  }
}

void DoorBackend::TakeTelnetChanges() {
  SendRaw(telnet_.TakeReplies());
  const unsigned changes = telnet_.TakeChanges();
  if ((changes & 1u) && telnet_.SizeKnown() && probe_ == nullptr) {
    SetScreenSize(ClampSize(telnet_.Rows(), DefaultRows),
                  ClampSize(telnet_.Columns(), DefaultColumns));
  }
}

std::size_t DoorBackend::ReadInput(std::size_t most) {
  if (!input_.HasRoom()) return 0;
  const std::span<std::uint8_t> space = input_.ReadSpace();
  // A code page 437 byte becomes up to three bytes of UTF-8 for the decoder: a whole read always
  // fits, so that the connection is read however many keys wait.
  static_assert(3 * std::tuple_size_v<decltype(raw_)> <= KeyInput::MinReadBytes);
  const std::size_t want =
      std::min({raw_.size(), kind_ == ClientKind::AnsiBbs ? space.size() / 3 : space.size(), most});
  if (want == 0) return 0;
  const ssize_t got = ::read(settings_.inFd, raw_.data(), want);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  if (got <= 0) InputEnded();
  const std::size_t n =
      telnet_.Receive(std::span(raw_.data(), static_cast<std::size_t>(got)), std::span(data_));
  // Answers to a caller who does not read what we send are dropped rather than queued.
  if (link_.PendingBytes() >= MaxPendingForReplies) telnet_.TakeReplies();
  TakeTelnetChanges();
  if (n == 0) return static_cast<std::size_t>(got);
  const std::uint64_t now = MonotonicMs();
  std::size_t m = n;
  if (kind_ == ClientKind::AnsiBbs) {
    m = Cp437InputToUtf8(std::span(data_.data(), n), space);
  } else {
    std::memcpy(space.data(), data_.data(), n);
  }
  OnInputEvent(input_.Arrived(m, now, Policy()));
  return static_cast<std::size_t>(got);
}

// Stops and resizes are the caller's terminal's: the telnet layer tells its size.
void DoorBackend::HandleEvents() {
  SessionTakeEvents();
}

void DoorBackend::CheckDeadlines() {
  const std::uint64_t now = MonotonicMs();
  char text[96];
  switch (CallTimeOver(settings_, startMs_, input_.LastKeyMs(), now)) {
    case CallTimeEnd::None:
      break;
    case CallTimeEnd::Idle:
      std::snprintf(text, sizeof text, "No key for %d minute%s: the application form has ended.",
                    settings_.idleMinutes, settings_.idleMinutes == 1 ? "" : "s");
      EndCall(text, "the caller was idle", 1);
    case CallTimeEnd::TimeLeft:
      EndCall("Your time on the board is up: the application form has ended.",
              "the caller's time on the board ran out", 1);
    case CallTimeEnd::MaxLength:
      std::snprintf(text, sizeof text,
                    "The call has reached its limit of %d minute%s: the application form has "
                    "ended.",
                    settings_.maxMinutes, settings_.maxMinutes == 1 ? "" : "s");
      EndCall(text, "the call reached its time limit", 1);
  }
  const int queued = link_.QueuedInKernel();
  const bool waiting = !link_.Idle() || queued > MaxQueuedBytes;
  if (!waiting || link_.BytesSent() != lastBytesSent_ || queued < lastQueued_) {
    lastProgressMs_ = now;
  } else if (now - lastProgressMs_ >= StallMs) {
    EndCall("", "the caller stopped reading", 1);
  }
  lastBytesSent_ = link_.BytesSent();
  lastQueued_ = queued;
}

void DoorBackend::CommitFrame(std::size_t n) {
  const std::span<char> space = link_.Space();
  const std::size_t w = telnet_.Encode(std::span(frame_.data(), n), space);
  if (w == 0) {
    shown_.valid = false;  // cannot happen with frames of a few screens; redraw next time
    return;
  }
  if (link_.Commit(w) == LinkStatus::Gone) Lost();
}

int RunAsDoor(int (*run)(), const DoorSettings& settings) {
  static DoorBackend door;
  // Under inetd standard error is the caller's connection: nothing a library prints may reach
  // the caller.
  if (SameFile(2, settings.outFd) || SameFile(2, settings.inFd)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 2);
      ::close(null);
    }
  }
  TuneConnection(settings.outFd);
  SessionSetSignalNote(CallLogEndBySignal);
  if (const int error = door.Open(settings); error != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "the door could not take the connection (%s)",
                  std::strerror(error));
    CallLogEnd(text);
    return 1;
  }
  ConsoleStart(door);
  const int code = run();
  // The run-time error's line is on the console; the caller gets to read it.
  if (code != 0) DelayMs(RunTimeErrorShownMs);
  door.Close();
  CallLogEnd(code == 0 ? "finished" : "finished, with the run-time error on the caller's screen");
  return code;
}
