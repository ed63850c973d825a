// The terminal's input: the bytes read from it, the key decoder over them, and the queue of PC
// key codes they became. Bytes that are no key (terminal answers among them) go to the probe
// while the start-up queries are open and are dropped otherwise.
//
// There is always room to read: the bytes are decoded as they arrive, and once the key queue is
// full the keys that follow are dropped whole and counted, as the PC's keyboard buffer loses
// the keys typed into it when full. So a back end reads its input whatever the program is doing,
// and sees the input end at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "terminal/capabilities.h"
#include "terminal/clock.h"
#include "terminal/key_decoder.h"

// What the decoded bytes ask of the back end beyond their key codes.
enum class InputEvent : std::uint8_t {
  None,
  Interrupt,    // Ctrl-C while it is not yet a key
  ThreeBreaks,  // Ctrl-C three times within ThreeBreaksMs: the back end's own way out
  QuitNotice,   // Esc or Ctrl-C while the size notice is shown
};

inline constexpr int EscapeTimeoutMs = 35;
// A network caller's lone Esc waits longer for what may follow it. A client writes the whole
// sequence of a key at once, so the bytes after its ESC travel in the same segment, or in the
// next one sent straight after it where a burst is cut at a segment boundary or a relay passes
// a read on in pieces: tens of milliseconds apart on a long, busy path, where 35 ms is short.
// A tenth of a second covers that and is still too short for a person to feel on the one key
// that waits for it.
inline constexpr int NetworkEscapeTimeoutMs = 100;

// How an unfinished sequence is settled when nothing more comes.
enum class EscapeRule : std::uint8_t {
  // A local terminal writes a key's sequence at once: whatever is unfinished after
  // EscapeTimeoutMs is settled, a lone Esc as the key and anything longer dropped.
  Local,
  // Across a network the pieces of one sequence may be far apart: only a lone Esc is settled,
  // after NetworkEscapeTimeoutMs. A sequence or string that has begun (ESC [, ESC O, ESC ],
  // ESC P, ESC _, ESC ^, ESC X) waits for its end however long it takes, and is dropped whole
  // there or at its length limit (MaxSequenceBytes), so no piece of it is ever typed.
  Network,
};
inline constexpr std::uint64_t ThreeBreaksMs = 2000;

// How the decoded keys are taken.
struct InputPolicy {
  bool breakIsKey = false;        // Ctrl-C is the key code 3
  bool noticeShown = false;       // the size notice stands in for the screen
  ProbeReplies* probe = nullptr;  // the start-up queries are open: no key is taken
};

class KeyInput {
 public:
  static constexpr std::size_t PendingBytes = 4096;
  static constexpr std::size_t QueueCodes = 4096;

  void Reset();
  // The key strings of the terminal's description, for the decoder (Reset clears them).
  void SetKeys(const KeyTable& keys) { terminalKeys_ = keys; }
  // How unfinished sequences are settled (Reset makes it Local).
  void SetEscapeRule(EscapeRule rule) { rule_ = rule; }
  // Whether there is room to read more: always, but in the middle of a decoding that asked
  // something of the back end.
  bool HasRoom() const;
  // Space to read into, and how many bytes were read into it at nowMs. Between arrivals it
  // holds at least MinReadBytes.
  static constexpr std::size_t MinReadBytes = PendingBytes - MaxSequenceBytes;
  std::span<std::uint8_t> ReadSpace();
  InputEvent Arrived(std::size_t count, std::uint64_t nowMs, const InputPolicy& policy);
  // Settles an unfinished sequence once nothing more has come for EscapeTimeoutMs.
  InputEvent Settle(std::uint64_t nowMs, const InputPolicy& policy);
  // The time by which an unfinished sequence is settled, or 0 when none waits. Nothing more
  // coming for that long also ends an over-long string or sequence being dropped.
  std::uint64_t SettleDueMs() const;

  std::size_t QueuedKeys() const { return keyCount_; }
  // Keys dropped because the queue was full.
  std::uint64_t DroppedKeys() const { return droppedKeys_; }
  // When a key last went into the queue; 0 before the first. Bytes that are no key (a dropped
  // sequence, a NUL, a mouse report) and keys dropped with the queue full do not count.
  std::uint64_t LastKeyMs() const { return lastKeyMs_; }
  // Moves up to out.size() queued codes into out; returns how many.
  std::size_t TakeKeys(std::span<std::uint8_t> out);

 private:
  InputEvent Decode(bool timedOut, std::uint64_t nowMs, const InputPolicy& policy);
  InputEvent Queue(std::uint8_t code, std::uint64_t nowMs, const InputPolicy& policy);
  void Push(std::uint8_t code);
  bool LoneEscWaiting() const;

  std::array<std::uint8_t, PendingBytes> pending_{};
  std::size_t pendingLength_ = 0;
  std::uint64_t pendingSinceMs_ = 0;
  KeyTable terminalKeys_{};
  DecoderState state_ = DecoderState::Ground;
  std::array<std::uint8_t, QueueCodes> keys_{};
  std::size_t keyHead_ = 0;
  std::size_t keyCount_ = 0;
  std::uint64_t droppedKeys_ = 0;
  std::uint64_t lastKeyMs_ = 0;
  EscapeRule rule_ = EscapeRule::Local;
  std::array<std::uint64_t, 3> breakTimesMs_{};  // the last three Ctrl-C, oldest first
  int breaks_ = 0;
};

// How much input a back end takes in: a burst of BurstBytes at once, then BytesPerSecond. A
// person types a few bytes a second and a paste comes as one burst; what a caller sends faster
// for longer waits in the connection, whose sender the kernel then holds back, so that a flood
// costs the program no more than this rate of decoding whatever is sent.
class ReadBudget {
 public:
  static constexpr std::uint64_t BurstBytes = 256 * 1024;
  static constexpr std::uint64_t BytesPerSecond = 128 * 1024;
  // Fewer bytes than this are not worth a read.
  static constexpr std::size_t ChunkBytes = 1024;

  // A full budget at nowMs.
  void Reset(std::uint64_t nowMs);
  // The bytes that may be read at nowMs.
  std::size_t Allowance(std::uint64_t nowMs);
  void Spend(std::size_t bytes);
  // Milliseconds from nowMs until ChunkBytes may be read; 0 when they may now.
  int WaitMs(std::uint64_t nowMs);

 private:
  std::uint64_t bytes_ = BurstBytes;
  std::uint64_t atMs_ = 0;
};

// A back end's WaitKeys: the codes queued in `input`, else waiting in steps of
// `waitOnce(timeoutMs)` (negative: no limit; true when anything happened) until codes come or
// timeoutMs (negative: none) has passed. With an empty `out` it returns once anything happened.
template <typename WaitOnce>
std::size_t WaitForKeys(KeyInput& input, int timeoutMs, std::span<std::uint8_t> out,
                        WaitOnce&& waitOnce) {
  const std::uint64_t end =
      MonotonicMs() + static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  bool looked = false;
  for (;;) {
    if (input.QueuedKeys() > 0 && !out.empty()) return input.TakeKeys(out);
    int left = -1;
    if (timeoutMs >= 0) {
      const std::uint64_t now = MonotonicMs();
      if (now >= end && looked) return 0;
      left = now >= end ? 0 : static_cast<int>(end - now);
    }
    const bool any = waitOnce(left);
    looked = true;
    if (out.empty() && timeoutMs < 0 && any) return 0;
  }
}
