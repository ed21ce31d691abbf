/*
 * Computes SHA-256 over text that arrives in pieces of any size. add cuts the input into 64-byte
 * blocks and passes each one to compress, which folds it into state_; a remainder waits in block_
 * until more text comes. finish pads that remainder, runs the last one or two blocks and writes
 * state_ out as bytes. After each add, held_ is below 64, and finish relies on that free byte.
 */
#include "core/sha256.h"

#include <algorithm>
#include <cstring>

namespace quarn::core {

namespace {

// One constant for each of the 64 rounds; compress picks them by round number, so their order
// matters.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256::compress(const unsigned char* p) {
  std::array<std::uint32_t, 64> w;
  for (int i = 0; i < 16; ++i) {
    // Bytes are joined with the first one highest, whatever the machine's byte order: 61 62 63 80
    // (hex) becomes 0x61626380.
    w[i] = static_cast<std::uint32_t>(p[4 * i]) << 24 |
           static_cast<std::uint32_t>(p[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(p[4 * i + 2]) << 8 | static_cast<std::uint32_t>(p[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4],
                f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 =
        h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const std::uint32_t t2 =
        (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the old state, not put in its place, so every earlier block
  // still counts. Sums wrap at 32 bits, as the algorithm wants.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::add(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t left = piece.size();
  length_ += left;
  if (held_ > 0) {
    const std::size_t take = std::min(left, block_.size() - held_);
    std::memcpy(block_.data() + held_, p, take);
    held_ += take;
    p += take;
    left -= take;
    // A block still not full must stay as it is: going on would copy over its start and lose the
    // held bytes.
    if (held_ < block_.size()) return;
    compress(block_.data());
    held_ = 0;
  }
  // Whole blocks are read straight from the input. With 50 bytes held and a piece of 100, 14 fill
  // the block, 64 go through here and 22 are held.
  for (; left >= 64; p += 64, left -= 64) compress(p);
  std::memcpy(block_.data(), p, left);
  held_ = left;
}

Sha256::Digest Sha256::finish() {
  const std::uint64_t bits = length_ * 8;
  block_[held_++] = 0x80;
  // The last 8 bytes hold the length, so the padding may reach byte 56 at most. A 55-byte text
  // fits one block; one of 56 bytes needs a second.
  if (held_ > 56) {
    std::memset(block_.data() + held_, 0, block_.size() - held_);
    compress(block_.data());
    held_ = 0;
  }
  std::memset(block_.data() + held_, 0, 56 - held_);
  for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  compress(block_.data());
  Digest out;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j)
      out[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
  }
  return out;
}

Sha256::Digest sha256(std::string_view text) {
  Sha256 s;
  s.add(text);
  return s.finish();
}

}  // namespace quarn::core
