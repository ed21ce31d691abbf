// The store's own SHA-256: the standard's examples, and the TLS library's
// digest of the same bytes however they are cut into pieces.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>

#include "core/sha256.h"

namespace {

using quarn::core::Sha256;

std::string hex(const Sha256::Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Sha256, TheStandardsExamples) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(quarn::core::sha256(c.text)), c.digest) << c.text.size() << " bytes";
  }
}

// Every length around the block's 64 bytes and its 56-byte padding limit,
// and a large text, fed whole and in pieces of several sizes.
TEST(Sha256, SameAsTheTlsLibrarysInAnyPieces) {
  std::mt19937 random(7);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  lengths.push_back(1 << 20);
  for (const size_t n : lengths) {
    std::string text(n, '\0');
    for (char& c : text) c = static_cast<char>(random());
    Sha256::Digest want;
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), want.data());
    EXPECT_EQ(quarn::core::sha256(text), want) << n;
    for (const size_t piece : {1, 3, 55, 56, 63, 64, 65, 1000}) {
      Sha256 s;
      for (size_t at = 0; at < n; at += piece) s.add(std::string_view(text).substr(at, piece));
      EXPECT_EQ(s.finish(), want) << n << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
