// A terminal's bytes through the key decoder and the terminal input, with a key table of the
// terminal's own strings taken from the input too. A decoded key or dropped run takes 1 to n of
// the n bytes there; "no more bytes" never answers "need more"; the probe's replies stay within
// their fields; the input's queue never holds more than it has room for.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "terminal/capabilities.h"
#include "terminal/input.h"
#include "terminal/key_decoder.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void CheckDecoded(const DecodedKey& key, std::size_t available, bool noMoreBytes) {
  if (noMoreBytes) FuzzCheck(key.status != KeyStatus::NeedMore, "no more bytes, no need for more");
  if (key.status == KeyStatus::NeedMore) return;
  FuzzCheck(key.length >= 1 && key.length <= available, "a key takes 1 to n bytes");
  if (key.status == KeyStatus::Complete) {
    FuzzCheck(key.count == 1 || key.count == 2, "a key gives one or two codes");
    FuzzCheck(key.count == 1 || key.codes[0] == 0, "two codes begin with 0");
  }
}

void CheckProbe(const ProbeReplies& replies) {
  FuzzCheck(std::memchr(replies.name.data(), '\0', replies.name.size()) != nullptr,
            "the terminal's name terminated");
  FuzzCheck(replies.reportedRow == -1 || replies.reportedRow > 0, "a reported row of 1 or more");
  FuzzCheck(replies.reportedColumn == -1 || replies.reportedColumn > 0,
            "a reported column of 1 or more");
  FuzzCheck(replies.cursorStyle >= -1 && replies.cursorStyle <= 6, "a cursor style of 0 to 6");
}

// The decoder alone, as the terminal input drives it: each answer taken, a "need more" asked
// again as though the escape timeout had passed, dropped runs handed to the probe.
void Decode(std::span<const std::uint8_t> stream, const KeyTable& table) {
  ProbeReplies replies;
  DecoderState state = DecoderState::Ground;
  while (!stream.empty()) {
    DecodedKey key = DecodeKey(stream, table, false, state);
    CheckDecoded(key, stream.size(), false);
    if (key.status == KeyStatus::NeedMore) {
      key = DecodeKey(stream, table, true, state);
      CheckDecoded(key, stream.size(), true);
    }
    if (key.status == KeyStatus::NotAKey && state == DecoderState::Ground) {
      NoteProbeReply(stream.first(key.length), replies);
      CheckProbe(replies);
    }
    state = key.next;
    stream = stream.subspan(key.length);
  }
}

KeyInput input;

// Eight steering bytes, used round and round.
struct Steering {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t next = 0;

  std::uint8_t Byte() { return bytes[next++ % bytes.size()]; }
};

// The terminal input over the same bytes in pieces, the clock moving on by the input's choice;
// the probe open for the first half.
void Feed(Steering& steer, std::span<const std::uint8_t> stream, const KeyTable& table) {
  input.Reset();
  input.SetKeys(table);
  ProbeReplies replies;
  std::uint64_t nowMs = 1000;
  const std::size_t half = stream.size() / 2;
  std::size_t fed = 0;
  std::array<std::uint8_t, 64> keys{};
  while (fed < stream.size()) {
    InputPolicy policy;
    policy.probe = fed < half ? &replies : nullptr;
    policy.breakIsKey = (steer.Byte() & 1) != 0;
    const std::size_t piece = 1 + steer.Byte() % 64;
    if (input.HasRoom()) {
      const std::span<std::uint8_t> space = input.ReadSpace();
      const std::size_t n = std::min({piece, space.size(), stream.size() - fed});
      std::memcpy(space.data(), stream.data() + fed, n);
      fed += n;
      (void)input.Arrived(n, nowMs, policy);
    }
    nowMs += steer.Byte();
    if (const std::uint64_t due = input.SettleDueMs(); due != 0 && due <= nowMs) {
      (void)input.Settle(nowMs, policy);
    }
    FuzzCheck(input.QueuedKeys() <= KeyInput::QueueCodes, "the queue within its room");
    const std::size_t taken = input.TakeKeys(keys);
    FuzzCheck(taken <= keys.size(), "keys taken within the room given");
    CheckProbe(replies);
  }
  (void)input.Settle(nowMs + 1000, InputPolicy{});
  FuzzCheck(input.QueuedKeys() <= KeyInput::QueueCodes, "the queue within its room");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzInput steer{{bytes, size}};
  // Up to three key strings of the terminal's description, then the steering of the pieces
  // (eight bytes), then the terminal's bytes.
  KeyTable table;
  const int strings = steer.Byte() % 4;
  for (int i = 0; i < strings; ++i) {
    const std::span<const std::uint8_t> key = steer.Take(steer.Byte() % 20);
    const std::uint8_t code = steer.Byte();
    AddTerminalKey(table, key, code, steer.Byte());
    FuzzCheck(table.count <= table.keys.size(), "the key table within its room");
  }
  Steering pieces;
  const std::span<const std::uint8_t> steering = steer.Take(pieces.bytes.size());
  std::copy(steering.begin(), steering.end(), pieces.bytes.begin());
  const std::span<const std::uint8_t> stream = steer.bytes;
  Decode(stream, table);
  Feed(pieces, stream, table);
  return 0;
}
