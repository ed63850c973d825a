// A caller's bytes through the telnet layer, in pieces of a size the input chooses, with and
// without our own offers. The data never exceeds the input nor the room given for it; the
// replies stay within their cap; the terminal type is at most 40 bytes of [a-z0-9-+._]; the
// window size stays within 0 to 999; our output's encoding fits twice its size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "door/telnet.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool TypeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' ||
         c == '_';
}

void CheckState(const TelnetConnection& telnet) {
  const std::string_view type = telnet.TerminalType();
  FuzzCheck(type.size() <= TelnetConnection::MaxTypeBytes, "terminal type at most 40 bytes");
  for (char c : type) FuzzCheck(TypeByte(c), "terminal type of [a-z0-9-+._] only");
  FuzzCheck(telnet.TypeKnown() == !type.empty(), "a known type has a name");
  FuzzCheck(telnet.Columns() >= 0 && telnet.Columns() <= TelnetConnection::MaxSize,
            "columns within 0..999");
  FuzzCheck(telnet.Rows() >= 0 && telnet.Rows() <= TelnetConnection::MaxSize, "rows within 0..999");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzInput input{{bytes, size}};
  const std::uint8_t flags = input.Byte();
  const std::size_t piece = 1 + input.Byte();  // 1 to 256 bytes a call

  TelnetConnection telnet;
  if ((flags & 1) != 0 && !telnet.Start(true)) return 0;
  std::array<std::uint8_t, 256> data{};
  std::array<char, 512> encoded{};
  bool halfRoom = (flags & 2) != 0;  // every other call with half the room the data may need
  while (!input.bytes.empty()) {
    const std::span<const std::uint8_t> in = input.Take(piece);
    const std::size_t room = halfRoom ? in.size() / 2 : in.size();
    const std::size_t got = telnet.Receive(in, std::span(data).first(room));
    FuzzCheck(got <= in.size(), "data never exceeds the input");
    FuzzCheck(got <= room, "data never exceeds its room");
    halfRoom = (flags & 2) != 0 && !halfRoom;

    FuzzCheck(telnet.TakeReplies().size() <= TelnetConnection::MaxReplyBytes,
              "replies within their cap");
    CheckState(telnet);
    (void)telnet.TakeChanges();

    // The data sent back as our output: twice its size is always enough.
    const std::span<const char> out(reinterpret_cast<const char*>(data.data()), got);
    const std::size_t written = telnet.Encode(out, std::span(encoded).first(2 * got));
    FuzzCheck(written <= 2 * got, "encoding within twice the output");
    FuzzCheck(got == 0 || written >= got, "the encoding keeps every byte");
  }
  return 0;
}
