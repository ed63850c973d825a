// Any text as a DOOR32.SYS drop file. A file taken gives values within their ranges and names
// of printable ASCII within their arrays; a file refused gives one NUL-terminated printable
// line and a line number within the file's eleven.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "door/drop_file.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

template <std::size_t N>
void CheckText(const std::array<char, N>& text, const char* rule) {
  const void* end = std::memchr(text.data(), '\0', N);
  FuzzCheck(end != nullptr, rule);
  for (const char* c = text.data(); c != end; ++c) FuzzCheck(*c >= 0x20 && *c < 0x7F, rule);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  DropFile file{};
  DropFileError error{};
  if (ParseDropFile(text, file, error)) {
    FuzzCheck(file.commType == 0 || file.commType == 2, "a local or telnet line");
    FuzzCheck(file.commType != 2 || file.socketHandle >= -1,
              "a telnet socket handle of -1 or more");
    FuzzCheck(file.minutesLeft >= 0 && file.minutesLeft <= 100000, "minutes within 0..100000");
    FuzzCheck(file.node >= 0 && file.node <= 100000, "node within 0..100000");
    FuzzCheck(file.emulation >= 0 && file.emulation <= 5, "emulation within 0..5");
    CheckText(file.realName, "real name printable and terminated");
    CheckText(file.handle, "handle printable and terminated");
  } else {
    FuzzCheck(error.line >= 0 && error.line <= 11, "the line at fault is one of eleven");
    CheckText(error.text, "the refusal printable and terminated");
  }
  return 0;
}
