#include "terminal/input.h"

#include <algorithm>
#include <cstring>

void KeyInput::Reset() {
  *this = KeyInput{};
}

bool KeyInput::HasRoom() const {
  return pendingLength_ < PendingBytes && keyCount_ < QueueCodes;
}

std::span<std::uint8_t> KeyInput::ReadSpace() {
  // Never more bytes than codes they could become, so that no decoded key is lost.
  const std::size_t room = std::min(PendingBytes - pendingLength_, QueueCodes - keyCount_);
  return std::span(pending_.data() + pendingLength_, room);
}

InputEvent KeyInput::Arrived(std::size_t count, std::uint64_t nowMs, const InputPolicy& policy) {
  pendingLength_ += std::min(count, PendingBytes - pendingLength_);
  pendingSinceMs_ = nowMs;
  return Decode(false, nowMs, policy);
}

std::uint64_t KeyInput::SettleDueMs() const {
  const bool waiting = pendingLength_ > 0 || state_ != DecoderState::Ground;
  return waiting ? pendingSinceMs_ + EscapeTimeoutMs : 0;
}

InputEvent KeyInput::Settle(std::uint64_t nowMs, const InputPolicy& policy) {
  const std::uint64_t dueMs = SettleDueMs();
  if (dueMs == 0 || nowMs < dueMs) return InputEvent::None;
  if (pendingLength_ == 0) {
    state_ = DecoderState::Ground;
    return InputEvent::None;
  }
  return Decode(true, nowMs, policy);
}

std::size_t KeyInput::TakeKeys(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), keyCount_);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = keys_[keyHead_];
    keyHead_ = (keyHead_ + 1) % QueueCodes;
  }
  keyCount_ -= n;
  return n;
}

InputEvent KeyInput::Queue(std::uint8_t code, std::uint64_t nowMs, const InputPolicy& policy) {
  if (code == 3) {
    if (!policy.breakIsKey) return InputEvent::Interrupt;
    if (policy.noticeShown) return InputEvent::QuitNotice;
    // A single Ctrl-C is a key the form ignores; three within ThreeBreaksMs end the program.
    if (breaks_ == 3) {
      breakTimesMs_[0] = breakTimesMs_[1];
      breakTimesMs_[1] = breakTimesMs_[2];
      breaks_ = 2;
    }
    breakTimesMs_[breaks_++] = nowMs;
    if (breaks_ == 3 && nowMs - breakTimesMs_[0] <= ThreeBreaksMs) return InputEvent::ThreeBreaks;
  }
  if (code == 27 && policy.noticeShown) return InputEvent::QuitNotice;
  Push(code);
  return InputEvent::None;
}

void KeyInput::Push(std::uint8_t code) {
  if (keyCount_ >= QueueCodes) return;  // cannot happen: reads leave room
  keys_[(keyHead_ + keyCount_) % QueueCodes] = code;
  ++keyCount_;
}

InputEvent KeyInput::Decode(bool timedOut, std::uint64_t nowMs, const InputPolicy& policy) {
  InputEvent event = InputEvent::None;
  std::size_t at = 0;
  while (at < pendingLength_ && event == InputEvent::None) {
    std::span<const std::uint8_t> rest(pending_.data() + at, pendingLength_ - at);
    const DecoderState state = state_;
    const DecodedKey k = DecodeKey(rest, terminalKeys_, timedOut, state);
    if (k.status == KeyStatus::NeedMore) break;
    state_ = k.next;
    if (k.status == KeyStatus::Complete) {
      // While the start-up queries are open, bytes among the answers are never keys.
      if (policy.probe == nullptr) {
        for (int i = 0; i < k.count && event == InputEvent::None; ++i) {
          // An extended key's second code is no Ctrl-C or Esc.
          if (k.count == 2 && i == 1) {
            Push(k.codes[i]);
            continue;
          }
          event = Queue(k.codes[i], nowMs, policy);
        }
      }
    } else if (policy.probe != nullptr && state == DecoderState::Ground &&
               k.next == DecoderState::Ground) {
      // A whole answer: the pieces of an over-long one are none.
      NoteProbeReply(rest.first(k.length), *policy.probe);
    }
    at += k.length;
  }
  std::memmove(pending_.data(), pending_.data() + at, pendingLength_ - at);
  pendingLength_ -= at;
  return event;
}
