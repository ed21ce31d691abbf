// SHA-256 of a text fed in pieces, without the TLS stack: the connection
// store digests its document at every start, and the TLS library's digest
// would load that whole library (and set it up) while the window is made.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quarn::core {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  void add(std::string_view piece);
  // The digest of everything added; the object is spent.
  Digest finish();

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> block_{};
  std::size_t held_ = 0;  // bytes of block_ in use
  std::uint64_t length_ = 0;
};

// The digest of `text` in one piece.
Sha256::Digest sha256(std::string_view text);

}  // namespace quarn::core
