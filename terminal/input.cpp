#include "terminal/input.h"

#include <algorithm>
#include <cstring>

void ReadBudget::Reset(std::uint64_t nowMs) {
  bytes_ = BurstBytes;
  atMs_ = nowMs;
}

std::size_t ReadBudget::Allowance(std::uint64_t nowMs) {
  if (nowMs > atMs_) {
    bytes_ = std::min(BurstBytes, bytes_ + (nowMs - atMs_) * BytesPerSecond / 1000);
    atMs_ = nowMs;
  }
  return static_cast<std::size_t>(bytes_);
}

void ReadBudget::Spend(std::size_t bytes) {
  bytes_ -= std::min<std::uint64_t>(bytes, bytes_);
}

int ReadBudget::WaitMs(std::uint64_t nowMs) {
  const std::size_t have = Allowance(nowMs);
  if (have >= ChunkBytes) return 0;
  // Rounded up, so that the chunk is there when the wait is over.
  return static_cast<int>(((ChunkBytes - have) * 1000 + BytesPerSecond - 1) / BytesPerSecond);
}

void KeyInput::Reset() {
  *this = KeyInput{};
}

bool KeyInput::HasRoom() const {
  return pendingLength_ < PendingBytes;
}

std::span<std::uint8_t> KeyInput::ReadSpace() {
  return std::span(pending_.data() + pendingLength_, PendingBytes - pendingLength_);
}

InputEvent KeyInput::Arrived(std::size_t count, std::uint64_t nowMs, const InputPolicy& policy) {
  pendingLength_ += std::min(count, PendingBytes - pendingLength_);
  pendingSinceMs_ = nowMs;
  return Decode(false, nowMs, policy);
}

bool KeyInput::LoneEscWaiting() const {
  return pendingLength_ == 1 && pending_[0] == 0x1B && state_ == DecoderState::Ground;
}

std::uint64_t KeyInput::SettleDueMs() const {
  if (rule_ == EscapeRule::Network) {
    return LoneEscWaiting() ? pendingSinceMs_ + NetworkEscapeTimeoutMs : 0;
  }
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
  if (keyCount_ >= QueueCodes) {
    ++droppedKeys_;
    return;
  }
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
      if (policy.probe == nullptr && k.count == 2 && QueueCodes - keyCount_ < 2) {
        // No room for both codes of an extended key: it is dropped whole, so that its second
        // code is never read as a key of its own. (A key of one code still goes through
        // Queue: a Ctrl-C or Esc that ends the program does so with the queue full.)
        ++droppedKeys_;
      } else if (policy.probe == nullptr) {
        const std::size_t before = keyCount_;
        for (int i = 0; i < k.count && event == InputEvent::None; ++i) {
          // An extended key's second code is no Ctrl-C or Esc.
          if (k.count == 2 && i == 1) {
            Push(k.codes[i]);
            continue;
          }
          event = Queue(k.codes[i], nowMs, policy);
        }
        if (keyCount_ > before) lastKeyMs_ = nowMs;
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
