// Writes the form's background tune to the file named on the command line.
#include <cstdio>

#include "tools/modgen/halcyon_song.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: modgen OUTPUT.mod\n");
    return 2;
  }
  const std::vector<std::uint8_t> bytes = WriteModule(HalcyonSong());
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
