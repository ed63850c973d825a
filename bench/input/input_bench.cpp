// Keystrokes per second through the line editor and a memo block, on the scripted back end
// (which adds its own cost per key; the figures are an upper bound for the editor).
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "form/memo_blocks.h"
#include "input/line_editor.h"
#include "input/memo.h"
#include "input/short_string.h"
#include "screen/console.h"
#include "screen/test_backend.h"

namespace {

// Insert mode in the middle of a long field: every key shifts the rest of the line.
void BM_EditKeyInsertShift(benchmark::State& state) {
  std::string keys;
  for (int i = 0; i < 60; ++i) keys += 'a';
  keys += std::string{'\0', 71, '\0', 82};    // Home, Insert
  for (int i = 0; i < 8; ++i) keys += "x\b";  // insert then close the gap again
  EditState s{};
  for (auto _ : state) {
    state.PauseTiming();
    TestBackend backend;  // a fresh script each round, so that the key list does not grow
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    backend.Type(keys);
    s = EditState{};
    s.cursorPos = 1;
    s.endPos = 1;
    s.maxLength = 76;
    s.column = 3;
    s.row = 10;
    state.ResumeTiming();
    for (int i = 0; i < 62 + 16; ++i) benchmark::DoNotOptimize(EditKey(s));
  }
  state.SetItemsProcessed(state.iterations() * 78);
}
BENCHMARK(BM_EditKeyInsertShift);

// The nine-line final comments block filled with words, ending on Enter.
void BM_FinalCommentsBlock(benchmark::State& state) {
  std::string keys;
  while (keys.size() < 9 * 70) keys += "Word12 ";
  keys += '\r';
  std::array<ShortString<78>, 9> lines{};
  std::array<ShortStringRef, 9> refs{};
  for (std::size_t i = 0; i < lines.size(); ++i) refs[i] = lines[i];
  for (auto _ : state) {
    state.PauseTiming();
    TestBackend backend;
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    backend.Type(keys);
    state.ResumeTiming();
    ReadMemoBlock(FinalCommentsBlock, refs);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_FinalCommentsBlock);

}  // namespace
