// The act starts as the native program's player reaches them, encoded as the page ships them:
// the web page's tests hold the build's act-starts.bin (made under Node) to these bytes.
//
// Usage: act_starts_bytes FILE
#include <cstdio>
#include <vector>

#include "app/act_starts.h"
#include "app/player.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: act_starts_bytes FILE\n");
    return 2;
  }
  const std::vector<uint8_t> bytes = app::EncodeActStarts(app::ActStartsOfShow());
  std::FILE* file = std::fopen(argv[1], "wb");
  const bool written =
      file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
