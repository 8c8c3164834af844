#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// SHA-256 over a stream of bytes. HexDigest leaves the running state alone, so the digest of
// every prefix of a long text can be taken on the way through it.
class Sha256 {
 public:
  void Update(std::string_view data);
  // 64 lower-case hex digits of the digest of everything given so far.
  std::string HexDigest() const;

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, 64> block_{};
  std::size_t block_bytes_ = 0;
  uint64_t total_bytes_ = 0;
};

std::string Sha256Hex(std::string_view data);

}  // namespace test_support
