// Prints the keys of the whole-application runs as JSON, for the browser test: the answers the
// fixtures hold, page by page, as an xterm sends them.
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/e2e/application_run.h"

namespace {

// A JSON string: quotes, backslashes and control characters escaped, the rest (UTF-8) as it is.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Pages(const ApplicationKeys& keys) {
  return "{\"page1FirstPass\": " + Quoted(keys.page1FirstPass) +
         ",\n  \"page1\": " + Quoted(keys.page1) + ",\n  \"page2\": " + Quoted(keys.page2) +
         ",\n  \"page3\": " + Quoted(keys.page3) + ",\n  \"page4\": " + Quoted(keys.page4) +
         ",\n  \"page5\": " + Quoted(keys.page5) + "}";
}

}  // namespace

int main() {
  const std::string json = "{\"standard\": " + Pages(StandardKeys()) +
                           ",\n\"second\": " + Pages(SecondApplicantKeys()) + "}\n";
  std::fputs(json.c_str(), stdout);
  return 0;
}
