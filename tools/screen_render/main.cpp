// Renders one stored screen as a PNG picture, the way the PC's text mode shows it.
//
//   screen_render (Title | Page1 ... Page5 | Closing) picture.png
//
// The screen is decoded onto a cleared screen (blanks in light grey on black) and the cells go
// to libansilove as a BIN picture, which is the same layout: character, attribute, 160 bytes a
// row. The title and the pages use the 8x8 font of the 50-row mode, the closing screen the 8x16
// font of the 25-row mode.
#include <ansilove.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "screen/console.h"
#include "screen/crunch.h"
#include "screen/images.h"

namespace {

struct NamedScreen {
  std::string_view name;
  const CrunchedImage& image;
  int rows;
};

const std::array<NamedScreen, 7> Screens = {{{"Title", ScreenTitle, 50},
                                             {"Page1", ScreenPage1, 50},
                                             {"Page2", ScreenPage2, 50},
                                             {"Page3", ScreenPage3, 50},
                                             {"Page4", ScreenPage4, 50},
                                             {"Page5", ScreenPage5, 50},
                                             {"Closing", ScreenClosing, 25}}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: screen_render (Title | Page1 ... Page5 | Closing) picture.png\n";
    return 2;
  }
  const NamedScreen* screen = nullptr;
  for (const NamedScreen& s : Screens) {
    if (s.name == argv[1]) screen = &s;
  }
  if (screen == nullptr) {
    std::cerr << "screen_render: no screen named " << argv[1] << '\n';
    return 2;
  }

  std::array<std::uint8_t, TextCellBytes> cells;
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  DrawCrunchedImage(screen->image.bytes, cells, screen->image.length);

  // libansilove reads its input from a file.
  const std::string picture = argv[2];
  const std::string cellFile = picture + ".bin";
  std::FILE* file = std::fopen(cellFile.c_str(), "wb");
  const std::size_t bytes = static_cast<std::size_t>(screen->rows) * ScreenColumns * 2;
  if (file == nullptr || std::fwrite(cells.data(), 1, bytes, file) != bytes ||
      std::fclose(file) != 0) {
    std::cerr << "screen_render: cannot write " << cellFile << '\n';
    return 1;
  }

  ansilove_ctx ctx;
  ansilove_options options;
  int result = ansilove_init(&ctx, &options);
  if (result == 0) {
    options.columns = ScreenColumns;
    options.font = screen->rows == 50 ? ANSILOVE_FONT_CP437_80x50 : ANSILOVE_FONT_CP437;
    options.bits = 9;
    options.icecolors = false;
    result = ansilove_loadfile(&ctx, cellFile.c_str());
  }
  if (result == 0) result = ansilove_binary(&ctx, &options);
  if (result == 0) result = ansilove_savefile(&ctx, picture.c_str());
  if (result != 0) std::cerr << "screen_render: " << ansilove_error(&ctx) << '\n';
  ansilove_clean(&ctx);
  std::remove(cellFile.c_str());
  return result == 0 ? 0 : 1;
}
