// A stand-in for ffmpeg.exe in tests/windows/run.sh, which has no ffmpeg for Windows: it takes
// what the recording hands ffmpeg as ffmpeg would, so that the recording's files on Windows
// (the scratch video beside the output, the mp4's temporary file written by name and put in
// place) are tried for real. The encoder (-i pipe:0) writes "rawvideo BYTES\n", the count of
// the frames' bytes it read; the muxer writes each of its inputs, in order, into its output.
// Every file must be named file:ABSOLUTE-PATH after -nostdin and -protocol_whitelist file;
// anything else ends it with status 2 and one line.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Refuse(const std::string& why) {
  std::fprintf(stderr, "ffmpeg stand-in: %s\n", why.c_str());
  return 2;
}

// The path in file:X:\..., or empty.
std::string FilePath(const std::string& argument) {
  const std::string prefix = "file:";
  if (argument.rfind(prefix, 0) != 0) return {};
  const std::string path = argument.substr(prefix.size());
  const bool absolute = path.size() > 3 && path[1] == ':' && path[2] == '\\';
  return absolute ? path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args.front() != "-nostdin") return Refuse("-nostdin is not first");
  std::vector<std::string> inputs;
  int whitelists = 0;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") inputs.push_back(args[i + 1]);
    if (args[i] == "-protocol_whitelist" && args[i + 1] == "file") ++whitelists;
  }
  if (inputs.empty() || whitelists == 0) return Refuse("no input, or no -protocol_whitelist file");
  const std::string output = FilePath(args.back());
  if (output.empty()) return Refuse("not a file:ABSOLUTE-PATH: " + args.back());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) return Refuse("cannot write " + output);
  if (inputs.size() == 1 && inputs.front() == "pipe:0") {
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<char> chunk(1 << 20);
    uint64_t bytes = 0;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0;) bytes += n;
    out << "rawvideo " << bytes << "\n";
  } else {
    for (const std::string& input : inputs) {
      const std::string path = FilePath(input);
      if (path.empty()) return Refuse("not a file:ABSOLUTE-PATH: " + input);
      std::ifstream in(path, std::ios::binary);
      if (!in) return Refuse("cannot read " + path);
      out << in.rdbuf();
    }
  }
  out.close();
  return out ? 0 : Refuse("cannot write " + output);
}
