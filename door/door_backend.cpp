#include "door/door_backend.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
// Output the connection has accepted but not yet sent, above which no new frame is built.
constexpr int MaxQueuedBytes = 2048;
constexpr int QueueRecheckMs = 5;
// Deadlines (idle, time left, a stalled reader) are looked at at least this often.
constexpr int DeadlineCheckMs = 1000;
// Protocol answers are dropped while this much output waits for a caller who does not read.
constexpr std::size_t MaxPendingForReplies = 64 * 1024;
// The kernel's send buffer for the connection, so that a caller who never reads holds little.
constexpr int SendBufferBytes = 64 * 1024;
// The size assumed when the client tells none.
constexpr int DefaultRows = 25;
constexpr int DefaultColumns = 80;
constexpr int MinimumRows = 12;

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

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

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

void DoorLog(std::string_view line) {
  CallLogLine(line);
}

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
  input_.Reset();
  shown_ = ShownScreen{};
  latestValid_ = frameDue_ = noticeShown_ = onScreen_ = false;
  plainLength_ = 0;
  bells_ = 0;
  viewTop_ = 0;
  breakIsKey_ = false;
  startMs_ = lastKeyMs_ = lastProgressMs_ = MonotonicMs();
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
  if (settings.asciiGlyphs && look_.glyphs == GlyphEncoding::Cp437) {
    look_.glyphs = GlyphEncoding::Cp437Printable;
  }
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
  probe_ = &replies;
  if (!telnet_.SizeKnown()) Send(SizeQuery);
  Send(kind_ == ClientKind::AnsiBbs ? BbsQueries : ProbeQueries);
  const std::uint64_t until = MonotonicMs() + ProbeMs;
  while (!replies.done) {
    const std::uint64_t now = MonotonicMs();
    if (now >= until) break;
    WaitOnce(static_cast<int>(until - now));
  }
  probe_ = nullptr;
  if (telnet_.SizeKnown()) {
    rows_ = ClampSize(telnet_.Rows(), DefaultRows);
    columns_ = ClampSize(telnet_.Columns(), DefaultColumns);
  } else {
    rows_ = ClampSize(replies.reportedRow, DefaultRows);
    columns_ = ClampSize(replies.reportedColumn, DefaultColumns);
  }
  look_ = ChooseClientLook(kind_, telnet_.TerminalType(), replies);
  if (settings_.colour) look_.mode = *settings_.colour;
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

// Protocol bytes: sent as they are.
void DoorBackend::SendRaw(std::string_view bytes) {
  if (bytes.empty()) return;
  if (link_.Send(bytes) == LinkStatus::Gone) EndCall("", "the caller's connection was lost", 1);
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

void DoorBackend::FlushPlain() {
  if (plainLength_ == 0) return;
  const std::size_t n = plainLength_;
  plainLength_ = 0;
  Send(std::string_view(plain_.data(), n));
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
    rows_ = ClampSize(telnet_.Rows(), DefaultRows);
    columns_ = ClampSize(telnet_.Columns(), DefaultColumns);
    if (onScreen_) {
      shown_.valid = false;
      noticeShown_ = false;
      frameDue_ = true;
    }
  }
}

void DoorBackend::ReadInput() {
  if (!input_.HasRoom()) return;
  const std::span<std::uint8_t> space = input_.ReadSpace();
  // A code page 437 byte becomes up to three bytes of UTF-8 for the decoder.
  const std::size_t want =
      std::min(raw_.size(), kind_ == ClientKind::AnsiBbs ? space.size() / 3 : space.size());
  if (want == 0) return;
  const ssize_t got = ::read(settings_.inFd, raw_.data(), want);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) EndCall("", "the caller hung up", 1);
  const std::size_t n =
      telnet_.Receive(std::span(raw_.data(), static_cast<std::size_t>(got)), std::span(data_));
  // Answers to a caller who does not read what we send are dropped rather than queued.
  if (link_.PendingBytes() >= MaxPendingForReplies) telnet_.TakeReplies();
  TakeTelnetChanges();
  if (n == 0) return;
  const std::uint64_t now = MonotonicMs();
  lastKeyMs_ = now;
  std::size_t m = n;
  if (kind_ == ClientKind::AnsiBbs) {
    m = Cp437InputToUtf8(std::span(data_.data(), n), space);
  } else {
    std::memcpy(space.data(), data_.data(), n);
  }
  const InputPolicy policy{breakIsKey_, noticeShown_, probe_};
  OnInputEvent(input_.Arrived(m, now, policy));
}

void DoorBackend::CheckDeadlines() {
  const std::uint64_t now = MonotonicMs();
  if (settings_.idleMinutes > 0 &&
      now - lastKeyMs_ >= static_cast<std::uint64_t>(settings_.idleMinutes) * 60000u) {
    char text[96];
    std::snprintf(text, sizeof text, "No key for %d minute%s: the application form has ended.",
                  settings_.idleMinutes, settings_.idleMinutes == 1 ? "" : "s");
    EndCall(text, "the caller was idle", 1);
  }
  if (settings_.minutesLeft >= 0 &&
      now - startMs_ >= static_cast<std::uint64_t>(settings_.minutesLeft) * 60000u) {
    EndCall("Your time on the board is up: the application form has ended.",
            "the caller's time on the board ran out", 1);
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

bool DoorBackend::WaitOnce(int timeoutMs) {
  pollfd fds[4] = {{SessionWakeFd(), POLLIN, 0},
                   {SessionCaptureFd(), POLLIN, 0},
                   {input_.HasRoom() ? settings_.inFd : -1, POLLIN, 0},
                   {link_.Idle() ? -1 : link_.Fd(), POLLOUT, 0}};
  int wait = timeoutMs < 0 || timeoutMs > DeadlineCheckMs ? DeadlineCheckMs : timeoutMs;
  if (frameDue_ && link_.Idle()) {
    wait = std::min(wait, QueueRecheckMs);
  }
  const std::uint64_t due = input_.SettleDueMs();
  if (due != 0) {
    const std::uint64_t now = MonotonicMs();
    wait = std::min(wait, due > now ? static_cast<int>(due - now) : 0);
  }
  const int n = poll(fds, 4, wait);
  CheckDeadlines();
  if (n < 0) return errno == EINTR;
  const InputPolicy policy{breakIsKey_, noticeShown_, probe_};
  if (n == 0) {
    Pump();
    if (due != 0 && MonotonicMs() >= due) {
      OnInputEvent(input_.Settle(MonotonicMs(), policy));
      return true;
    }
    return false;
  }
  if (fds[0].revents) SessionTakeEvents();  // stops and resizes are the caller's terminal's
  if (fds[1].revents) SessionDrainCapture();
  if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
    ReadInput();
  } else if (fds[2].revents & POLLNVAL) {
    EndCall("", "the caller's connection was lost", 1);
  }
  if (fds[3].revents & (POLLERR | POLLNVAL)) EndCall("", "the caller's connection was lost", 1);
  Pump();
  return true;
}

void DoorBackend::ShowSizeNotice() {
  char text[400];
  const int n = std::snprintf(text, sizeof text,
                              "\x1b[0m\x1b[?25l\x1b[H\x1b[2J"
                              "The application form needs a screen\r\n"
                              "of at least %d columns and %d rows.\r\n"
                              "This one has %d columns and %d rows.\r\n"
                              "Esc or Ctrl-C ends the form.",
                              ScreenColumns, MinimumRows, columns_, rows_);
  if (n > 0) Send(std::string_view(text, std::min<std::size_t>(n, sizeof text - 1)));
  shown_.valid = false;
  shown_.cursorShape = 0;
  shown_.penValid = false;
  noticeShown_ = true;
}

void DoorBackend::Pump() {
  if (link_.Flush() == LinkStatus::Gone) EndCall("", "the caller's connection was lost", 1);
  if (link_.Idle() && frameDue_ && link_.QueuedInKernel() <= MaxQueuedBytes) SendFrame();
}

void DoorBackend::SendFrame() {
  frameDue_ = false;
  if (!latestValid_ || !latest_.fullScreen || !onScreen_) return;
  if (columns_ < ScreenColumns || rows_ < MinimumRows) {
    if (!noticeShown_) ShowSizeNotice();
    bells_ = 0;
    return;
  }
  noticeShown_ = false;
  FrameView view;
  view.mode = look_.mode;
  view.columns = columns_;
  view.glyphs = look_.glyphs;
  view.boldBright = look_.boldBright;
  view.skipCorner = look_.skipCorner;
  view.cursorShapes = look_.cursorShapes;
  FitWindow(view, latest_, rows_, viewTop_);
  std::size_t n = BuildFrame(latest_, view, shown_, std::span(frame_));
  while (bells_ > 0 && n < frame_.size()) {
    frame_[n++] = '\a';
    --bells_;
  }
  bells_ = 0;
  if (n == 0) return;
  const std::span<char> space = link_.Space();
  const std::size_t w = telnet_.Encode(std::span(frame_.data(), n), space);
  if (w == 0) {
    shown_.valid = false;  // cannot happen with frames of a few screens; redraw next time
    return;
  }
  if (link_.Commit(w) == LinkStatus::Gone) EndCall("", "the caller's connection was lost", 1);
}

void DoorBackend::Present(const ScreenState& state) {
  if (!state.fullScreen) {
    FlushPlain();
    Pump();
    return;
  }
  if (!onScreen_) {
    FlushPlain();
    onScreen_ = true;
    shown_.valid = false;
    shown_.cursorShape = -1;
    shown_.penValid = false;
    shown_.paletteKnown = 0;
  }
  if (!SameScreenState(state, latest_, latestValid_) || bells_ > 0) {
    latest_ = state;
    latestValid_ = true;
    frameDue_ = true;
  }
  Pump();
}

void DoorBackend::PlainWrite(std::uint8_t ch) {
  if (plainLength_ + 4 > plain_.size()) FlushPlain();
  if (ch == 7 || ch == 8 || ch == 10 || ch == 13) {
    plain_[plainLength_++] = static_cast<char>(ch);
  } else if (look_.glyphs != GlyphEncoding::Utf8) {
    plain_[plainLength_++] = static_cast<char>(Cp437ByteFor(look_.glyphs, ch));
  } else {
    plainLength_ += Cp437ToUtf8(ch, plain_.data() + plainLength_);
  }
}

std::size_t DoorBackend::WaitKeys(int timeoutMs, std::span<std::uint8_t> out) {
  FlushPlain();
  return WaitForKeys(input_, timeoutMs, out, [this](int ms) { return WaitOnce(ms); });
}

std::uint64_t DoorBackend::NowMs() {
  return MonotonicMs();
}

void DoorBackend::Bell() {
  if (bells_ < 16) ++bells_;
}

void DoorBackend::SetBreakIsKey(bool isKey) {
  breakIsKey_ = isKey;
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
