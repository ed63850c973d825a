/*
 * Plays many telnet callers through a door's application from one thread, each with its own
 * socket, libtelnet state and emulated screen. Bytes read pass through libtelnet into the screen;
 * negotiation, query answers and typed keys gather in one outgoing string that is flushed when the
 * socket takes it. After a read, a caller compares its screen with the current entry of a fixed
 * table of stops and types that entry's keys once it matches. The epoll loop owns the callers and
 * ends one when its connection closes or its current stop is overdue.
 */
#include "bench/door/light_caller.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "bench/door/light_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int StepTimeoutMs = 20000;  // for one page or screen to come up, even on a busy machine
// Takes the place of StepTimeoutMs for the last stop. The clock restarts at each stop, so a run
// can last twelve waits of 20 s and one of 60 s, about 300 s, before the limits end it.
constexpr int EndTimeoutMs = 60000;   // the closing wait of a door takes 15 s
// Both the interval between timeout checks and the longest epoll wait, so an overdue stop is found
// even while no caller receives anything.
constexpr int TimeoutCheckMs = 500;

// What a stop waits for.
enum class Await : std::uint8_t { TitleDrawn, TitleLit, PageLit, AtPrompt, ClosingLit, HangUp };

// What is typed once a stop is reached.
enum class Typed : std::uint8_t {
  Nothing,
  Page1FirstPass,
  No,
  Page1,
  YesPage2,
  Yes,
  Page3,
  YesPage4,
  Page5
};

// A stop: the screen state awaited and the keys typed then. For PageLit the page is found by
// its header on `findRow` and is lit with `text` on `row` and the cursor at (column, cursorRow);
// for AtPrompt it is found by its prompt on `findRow`, the cursor on the prompt's field, and
// `row` starts with `text`.
struct Stop {
  // Follows "waiting for" in failure messages and is what LightStopName returns, hence the noun
  // phrases.
  const char* what;
  Await await;
  int findRow;
  int row;
  std::string_view text;
  int column;
  int cursorRow;
  Typed typed;
};

constexpr std::string_view Prompt = "Is this page ok:";
constexpr std::string_view Header = "HALCYON Application Generator";
constexpr std::string_view Closing = "THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!";
// Page I's handle row as the BBS client shows it: the field's markers are code page 437's
// triangles, 1F and 1E.
constexpr std::string_view Page1Row8 =
    "           Handle: [\x1f\x1e\x1f\x1e\x1f\x1e\x1f\x1e\x1f\x1e\x1f\x1e\x1f\x1e\x1f\x1e\x1f\x1e"
    "\x1f\x1e]";
constexpr std::string_view Page1Row39 = "Work BBS software:";

// The title's watched cell: a white lower half block at the top of the logo.
constexpr int TitleColumn = 1;
constexpr int TitleRow = 4;
constexpr std::uint8_t LowerHalfBlock = 0xDC;

// The last entry has to be HangUp, as that is what keeps Advance from stepping past the end. The
// two stops at page I's prompt await the same state and are kept apart by the PageLit stop between
// them, which needs the cursor back on row 8.
constexpr std::array<Stop, LightStops> Stops = {{
    {"the title drawn", Await::TitleDrawn, 0, 0, {}, 0, 0, Typed::Nothing},
    {"the lit title", Await::TitleLit, 0, 0, {}, 0, 0, Typed::Page1FirstPass},
    {"page I's prompt", Await::AtPrompt, 42, 39, Page1Row39, 0, 0, Typed::No},
    {"page I drawn again", Await::PageLit, 5, 8, Page1Row8, 21, 8, Typed::Page1},
    {"page I's prompt after the redo", Await::AtPrompt, 42, 39, Page1Row39, 0, 0, Typed::YesPage2},
    {"page II's prompt", Await::AtPrompt, 42, 38,
     "  Can you get a steady supply of card numbers:", 0, 0, Typed::Yes},
    {"page III lit", Await::PageLit, 3, 7, "Carding:", 35, 9, Typed::Page3},
    {"page III's prompt", Await::AtPrompt, 42, 33, " How many systems have you hacked:", 0, 0,
     Typed::YesPage4},
    {"page IV's prompt", Await::AtPrompt, 42, 33, "      Usual length (in lines) of  ANSi:", 0, 0,
     Typed::Yes},
    {"page V lit", Await::PageLit, 5, 8, "Programming:", 44, 10, Typed::Page5},
    {"page V's prompt", Await::AtPrompt, 41, 25, "Final Comments.", 0, 0, Typed::Yes},
    {"the lit closing screen", Await::ClosingLit, 0, 0, {}, 0, 0, Typed::Nothing},
    {"the program to end", Await::HangUp, 0, 0, {}, 0, 0, Typed::Nothing},
}};

// Gives 0xRRGGBB, the form in which white_ is compared with the screen's colours.
std::uint32_t Packed(const Rgb& c) {
  return (static_cast<std::uint32_t>(c.red) << 16) | (static_cast<std::uint32_t>(c.green) << 8) |
         c.blue;
}

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The part of the emulated screen the caller's screen shows: emulated row r on screen row
// r - top.
struct Window {
  int top = -1;  // -1: not found
  int rows = 0;
  // Say the prompt of emulated row 42 is found on row 25 of a 25-row screen: top is 17, rows 18 to
  // 42 are shown, and emulated row 39 is on screen row 22.
  bool Shows(int row) const { return top >= 0 && row > top && row <= top + rows; }
};

// libtelnet, the epoll event and the screen's callbacks all hold this object's address, so it has
// to stay where it was built: copying is deleted and the loop keeps each caller behind a
// unique_ptr.
class Caller {
 public:
  Caller(const LightPlan& plan, LightRecord& record);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // Takes over a connected socket; false if the telnet layer could not start.
  bool Start(int socket, Clock::time_point connected);
  // Reads what the program sent and answers it; false once the call is over.
  bool OnReadable(std::span<char> buffer);
  void OnWritable();
  bool WantsToWrite() const { return !outgoing_.empty(); }
  // Fails the run if its current stop is overdue; false once the call is over.
  bool CheckTimeout(Clock::time_point now);
  bool Over() const { return over_; }
  int Socket() const { return socket_; }
  // Drops the connection: a hang-up, for a program that is still on the line.
  void Close();

  static void OnTelnetEvent(telnet_t* telnet, telnet_event_t* event, void* user);

 private:
  void Advance(Clock::time_point now);
  bool Holds(const Stop& stop) const;
  Window FindWindow(int row, std::string_view text) const;
  bool HeaderLit(const Window& w, int row, int column) const;
  bool CursorAt(const Window& w, int column, int row) const;
  void Type(std::string_view keys);
  void Fail(std::string what);
  void Flush();

  const LightPlan& plan_;
  LightRecord& record_;
  LightScreen screen_;
  std::uint32_t white_;
  telnet_t* telnet_ = nullptr;
  // libtelnet keeps a pointer to this table, not a copy, so it has to live as long as telnet_. The
  // sixth entry is the -1 that ends it.
  std::array<telnet_telopt_t, 6> telopts_{};
  int socket_ = -1;
  Clock::time_point connected_{};
  // When the last stop was reached or, before the first one, when the connection was made.
  // CheckTimeout measures from here.
  Clock::time_point stopSince_{};
  std::size_t stop_ = 0;
  // Set by the screen's watch and never cleared, so a title that has already been replaced still
  // counts as seen.
  bool titleDrawn_ = false;
  bool titleLit_ = false;
  bool sendsBinary_ = false;
  bool over_ = false;
  std::string outgoing_;
  std::string ttype_;
};

// The reply callback uses telnet_, which is null until Start. That works because the screen gets
// its bytes only from telnet_recv, which runs on a started caller.
Caller::Caller(const LightPlan& plan, LightRecord& record)
    : plan_(plan),
      record_(record),
      screen_(
          plan.profile->rows, plan.profile->columns, plan.profile->answers,
          [this](std::string_view answer) { telnet_send(telnet_, answer.data(), answer.size()); }),
      white_(Packed(FullColour(15))) {
  // One read can carry several steps of a fade, so the cell is examined whenever it may have
  // changed and not just after the read. A palette change or an erase triggers the watch too.
  screen_.WatchCell(TitleColumn, TitleRow, [this] {
    const LightCell& cell = screen_.Cell(TitleColumn, TitleRow);
    if (cell.glyph == LowerHalfBlock) titleDrawn_ = true;
    if (cell.glyph == LowerHalfBlock && screen_.ForegroundRgb(cell) == white_) titleLit_ = true;
  });
  if (plan.profile->terminalType) ttype_ = plan.profile->terminalType;
}

Caller::~Caller() {
  if (telnet_) telnet_free(telnet_);
  if (socket_ >= 0) close(socket_);
}

// libtelnet calls this from inside telnet_recv, telnet_send and telnet_negotiate. Data has
// therefore reached the screen by the time telnet_recv returns and Advance looks at it, and
// nothing is written to the socket here: it waits in outgoing_ for Flush.
void Caller::OnTelnetEvent(telnet_t* telnet, telnet_event_t* event, void* user) {
  auto& c = *static_cast<Caller*>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      c.screen_.Take(std::string_view(event->data.buffer, event->data.size));
      break;
    case TELNET_EV_SEND:
      c.outgoing_.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DO:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) c.sendsBinary_ = true;
      if (event->neg.telopt == TELNET_TELOPT_NAWS) {
        const int columns = c.plan_.profile->columns, rows = c.plan_.profile->rows;
        // Width then height, high byte first: 80 by 25 goes out as 0, 80, 0, 25. telnet_send
        // doubles a byte of 255, which would otherwise read as the start of a telnet command.
        const char size[4] = {static_cast<char>(columns >> 8), static_cast<char>(columns),
                              static_cast<char>(rows >> 8), static_cast<char>(rows)};
        telnet_begin_sb(telnet, TELNET_TELOPT_NAWS);
        telnet_send(telnet, size, sizeof size);
        telnet_finish_sb(telnet);
      }
      break;
    case TELNET_EV_DONT:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) c.sendsBinary_ = false;
      break;
    case TELNET_EV_TTYPE:
      // A profile without a terminal type leaves ttype_ empty, and the request then gets no
      // answer.
      if (event->ttype.cmd == TELNET_TTYPE_SEND && !c.ttype_.empty()) {
        telnet_ttype_is(telnet, c.ttype_.c_str());
      }
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      if (c.record_.faults.size() < 20) {
        c.record_.faults.push_back(std::string("telnet from the program: ") + event->error.msg);
      }
      break;
    default:
      break;
  }
}

bool Caller::Start(int socket, Clock::time_point connected) {
  socket_ = socket;
  connected_ = stopSince_ = connected;
  // The socket was connected in blocking mode. From here on recv and send must return at once, or
  // one quiet caller would hold up all the others in the thread.
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
  // Keys go out as they are typed, as an interactive client sends them.
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const CallerProfile& p = *plan_.profile;
  const auto will = [](bool yes) {
    return static_cast<unsigned char>(yes ? TELNET_WILL : TELNET_WONT);
  };
  const auto doIt = [](bool yes) {
    return static_cast<unsigned char>(yes ? TELNET_DO : TELNET_DONT);
  };
  // Each row holds an option, whether this side agrees to use it, and whether the program may.
  // Echo is the lopsided one: the program may echo, but this side refuses to.
  telopts_ = {{
      {TELNET_TELOPT_BINARY, will(p.binary), doIt(p.binary)},
      {TELNET_TELOPT_SGA, will(p.agreesToEchoAndSga), doIt(p.agreesToEchoAndSga)},
      {TELNET_TELOPT_ECHO, TELNET_WONT, doIt(p.agreesToEchoAndSga)},
      {TELNET_TELOPT_TTYPE, will(p.terminalType != nullptr), TELNET_DONT},
      {TELNET_TELOPT_NAWS, will(p.sendsSize), TELNET_DONT},
      {-1, 0, 0},
  }};
  telnet_ = telnet_init(telopts_.data(), OnTelnetEvent, 0, this);
  // The socket already belongs to this object, so the destructor closes it.
  if (telnet_ == nullptr) return false;
  if (p.opensNegotiation) {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_ECHO);
  }
  Flush();
  return true;
}

void Caller::Flush() {
  while (!outgoing_.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would by default
    // end the process and every caller with it.
    const ssize_t w = send(socket_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
    if (w > 0) {
      outgoing_.erase(0, static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // The rest stays in outgoing_, and the loop asks for EPOLLOUT until it is gone.
    if (w < 0 && errno == EAGAIN) return;
    outgoing_.clear();  // the program is gone; its hang-up is read next
  }
}

void Caller::Close() {
  if (socket_ >= 0) close(socket_);
  // Keeps the destructor from closing the descriptor again, and marks the caller as finished for
  // the loop's timeout check.
  socket_ = -1;
  over_ = true;
}

void Caller::OnWritable() {
  Flush();
}

void Caller::Type(std::string_view keys) {
  // The Enter key depends on the binary state at the moment of typing. The telnet events of a read
  // are handled before Advance types, so a change in that same read already counts.
  const std::string bytes = CallerKeys(keys, plan_.profile->keys,
                                       sendsBinary_ ? "\r" : plan_.profile->enterWithoutBinary);
  telnet_send(telnet_, bytes.data(), bytes.size());
}

// Leaves the socket open; the loop closes it when OnReadable or CheckTimeout returns false.
void Caller::Fail(std::string what) {
  record_.failure = std::move(what) + "; the screen shows:\n" + screen_.Text();
  over_ = true;
}

bool Caller::OnReadable(std::span<char> buffer) {
  if (over_) return false;
  // At most eight reads a turn, so that one busy program cannot starve the other callers. Epoll is
  // level-triggered here, and reports the socket again if data is left.
  for (int reads = 0; reads < 8; ++reads) {
    const ssize_t r = recv(socket_, buffer.data(), buffer.size(), 0);
    if (r > 0) {
      // Taken before the bytes are parsed, so that the recorded times leave out this side's own
      // work on them.
      const Clock::time_point now = Clock::now();
      if (record_.firstByteMs < 0) record_.firstByteMs = MsBetween(connected_, now);
      record_.bytesIn += static_cast<std::size_t>(r);
      telnet_recv(telnet_, buffer.data(), static_cast<std::size_t>(r));
      Advance(now);
      if (over_) return false;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) break;
    // The program hung up.
    const Clock::time_point now = Clock::now();
    // Both an orderly close and a receive error such as a reset come here. wallMs is set nowhere
    // else, so a run that timed out keeps 0.
    record_.wallMs = MsBetween(connected_, now);
    if (Stops[stop_].await == Await::HangUp) {
      record_.stopMs[stop_] = record_.wallMs;
      record_.finished = true;
      over_ = true;
    } else {
      Fail(std::string("waiting for ") + Stops[stop_].what + ", the program hung up");
    }
    return false;
  }
  Flush();
  return true;
}

bool Caller::CheckTimeout(Clock::time_point now) {
  if (over_) return false;
  const int limit = Stops[stop_].await == Await::HangUp ? EndTimeoutMs : StepTimeoutMs;
  if (MsBetween(stopSince_, now) < limit) return true;
  Fail(std::string("waiting for ") + Stops[stop_].what);
  return false;
}

// Reaches every stop whose screen state holds, typing each one's keys.
void Caller::Advance(Clock::time_point now) {
  // One read may satisfy several stops, which then share the same time. Leaving out HangUp keeps
  // stop_ within the table.
  while (Stops[stop_].await != Await::HangUp && Holds(Stops[stop_])) {
    const Stop& s = Stops[stop_];
    record_.stopMs[stop_] = MsBetween(connected_, now);
    const ApplicationKeys& k = plan_.keys;
    switch (s.typed) {
      case Typed::Nothing:
        break;
      case Typed::Page1FirstPass:
        Type(k.page1FirstPass);
        break;
      case Typed::No:
        Type("n");
        break;
      case Typed::Page1:
        Type(k.page1);
        break;
      case Typed::YesPage2:
        // Accepts the page shown and types the next one ahead, without waiting for it to be drawn.
        Type("y" + k.page2);
        break;
      case Typed::Yes:
        Type("y");
        break;
      case Typed::Page3:
        Type(k.page3);
        break;
      case Typed::YesPage4:
        Type("y" + k.page4);
        break;
      case Typed::Page5:
        Type(k.page5);
        break;
    }
    ++stop_;
    stopSince_ = now;
  }
  Flush();
}

Window Caller::FindWindow(int row, std::string_view text) const {
  // Stopping at `row` keeps top from going negative. A header of emulated row 5 found on screen
  // row 2 gives a top of 3.
  for (int r = 1; r <= screen_.Rows() && r <= row; ++r) {
    if (screen_.RowContains(r, text)) return Window{row - r, screen_.Rows()};
  }
  return Window{};
}

// A screen's header line (bright white from "H") reaches its colour only on a fade-in's last
// step.
bool Caller::HeaderLit(const Window& w, int row, int column) const {
  // Has to come first: with no window found, row - top points at an unrelated row.
  if (!w.Shows(row)) return false;
  const LightCell& cell = screen_.Cell(column, row - w.top);
  return cell.glyph == 'H' && screen_.ForegroundRgb(cell) == white_;
}

bool Caller::CursorAt(const Window& w, int column, int row) const {
  return w.Shows(row) && screen_.CursorVisible() && screen_.CursorColumn() == column &&
         screen_.CursorRow() == row - w.top;
}

bool Caller::Holds(const Stop& s) const {
  switch (s.await) {
    case Await::TitleDrawn:
      return titleDrawn_;
    case Await::TitleLit:
      return titleLit_;
    case Await::PageLit: {
      const Window w = FindWindow(s.findRow, Header);
      return HeaderLit(w, s.findRow, 2) && w.Shows(s.row) && screen_.RowIs(s.row - w.top, s.text) &&
             CursorAt(w, s.column, s.cursorRow);
    }
    case Await::AtPrompt: {
      const Window w = FindWindow(s.findRow, Prompt);
      return CursorAt(w, 76, s.findRow) && w.Shows(s.row) &&
             screen_.RowStartsWith(s.row - w.top, s.text);
    }
    case Await::ClosingLit: {
      // The closing screen is taken to start at the top of the caller's screen, so emulated and
      // screen rows are the same.
      const Window whole{0, screen_.Rows()};
      bool shown = false;
      for (int r = 1; r <= screen_.Rows() && !shown; ++r) shown = screen_.RowContains(r, Closing);
      return shown && HeaderLit(whole, 3, 12);
    }
    case Await::HangUp:
      // Only OnReadable can see the end of the connection, and it completes this stop itself.
      return false;
  }
  return false;
}

}  // namespace

const char* LightStopName(std::size_t stop) {
  return stop < Stops.size() ? Stops[stop].what : "";
}

void RunLightCallers(const sockaddr_in& address, std::span<const LightPlan> plans,
                     std::span<LightRecord> records) {
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  std::vector<std::unique_ptr<Caller>> callers;
  callers.reserve(plans.size());
  std::size_t active = 0;
  // Shared by all callers: telnet_recv has used up each read before the next one overwrites it.
  std::vector<char> buffer(64 * 1024);
  std::array<epoll_event, 256> events{};
  Clock::time_point nextCheck = Clock::now() + std::chrono::milliseconds(TimeoutCheckMs);
  auto finish = [&](Caller& c) {
    // The descriptor is needed here, so this comes before Close resets it to -1. The Caller itself
    // lives on until the function returns.
    epoll_ctl(poller, EPOLL_CTL_DEL, c.Socket(), nullptr);
    c.Close();
    --active;
  };
  // Takes what has come on every connection, waiting up to timeoutMs for it.
  auto serve = [&](int timeoutMs) {
    const int n = epoll_wait(poller, events.data(), static_cast<int>(events.size()), timeoutMs);
    for (int i = 0; i < n; ++i) {
      Caller& c = *static_cast<Caller*>(events[static_cast<std::size_t>(i)].data.ptr);
      const bool wasWriting = c.WantsToWrite();
      if (events[static_cast<std::size_t>(i)].events & EPOLLOUT) c.OnWritable();
      if (events[static_cast<std::size_t>(i)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        if (!c.OnReadable(std::span(buffer))) {
          finish(c);
          continue;
        }
      }
      // EPOLLOUT is asked for only while bytes are waiting, since a socket with room would
      // otherwise wake the loop without pause. Comparing with the earlier state saves a system
      // call when nothing changed.
      if (c.WantsToWrite() != wasWriting) {
        epoll_event event{};
        event.events = EPOLLIN | (c.WantsToWrite() ? EPOLLOUT : 0u);
        event.data.ptr = &c;
        epoll_ctl(poller, EPOLL_CTL_MOD, c.Socket(), &event);
      }
    }
    const Clock::time_point now = Clock::now();
    if (now >= nextCheck) {
      nextCheck = now + std::chrono::milliseconds(TimeoutCheckMs);
      for (auto& c : callers) {
        // Skips the empty slots of callers that never started and those already finished, so that
        // `active` goes down once for each caller.
        if (c && c->Socket() >= 0 && !c->CheckTimeout(now)) finish(*c);
      }
    }
  };

  // The callers connected so far are answered between connections, so that none waits for
  // the others to connect.
  for (std::size_t i = 0; i < plans.size(); ++i) {
    callers.push_back(std::make_unique<Caller>(plans[i], records[i]));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // The message is built before close, which may change errno.
      records[i].failure = std::string("could not connect: ") + std::strerror(errno);
      if (fd >= 0) close(fd);
      callers.back().reset();
      continue;
    }
    const Clock::time_point connected = Clock::now();
    sockaddr_in own{};
    socklen_t ownLength = sizeof own;
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength);
    records[i].port = ntohs(own.sin_port);
    Caller& c = *callers.back();
    epoll_event event{};
    event.data.ptr = &c;
    // The event mask is worked out after Start, whose flush may have left part of the opening
    // negotiation unsent.
    if (!c.Start(fd, connected) || (event.events = EPOLLIN | (c.WantsToWrite() ? EPOLLOUT : 0u),
                                    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) != 0)) {
      records[i].failure = "could not start the telnet layer";
      callers.back().reset();
      continue;
    }
    ++active;
    // With a timeout of 0 this only handles what is already there.
    serve(0);
  }
  while (active > 0) serve(TimeoutCheckMs);
  close(poller);
}
