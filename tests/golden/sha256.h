// SHA-256 of a byte stream, fed in pieces, for the golden digests: the same
// value `sha256sum` prints for a file, so a digest can be checked by hand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace golden {

// Bytes go in through sha256_add in pieces of whatever size, and sha256_hex closes the stream and
// reads the result. Whole 64-byte blocks pass through sha256_compress, which folds them into
// `state`; a shorter tail waits in `block` until later bytes or the closing padding fill it. The
// member initialisers make a new object ready to feed, and each digest needs its own, since the
// padding goes into the same state.
struct Sha256 {
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block[64];
  size_t used = 0;     // bytes waiting in `block`
  uint64_t total = 0;  // bytes fed in all
};

// Round constants: the first 32 bits of the fractional parts of the cube roots
// of the first 64 primes.
static const uint32_t sha256_rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: 0 would shift left by 32, which is undefined.
inline uint32_t rotate_right(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void sha256_compress(Sha256* h, const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Built byte by byte, most significant first, so the host's byte order and the alignment of p
    // don't matter.
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h->state[0], b = h->state[1], c = h->state[2], d = h->state[3];
  // The eighth working word is k, as h already names the state.
  uint32_t e = h->state[4], f = h->state[5], g = h->state[6], k = h->state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = k + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) + ((e & f) ^ (~e & g)) +
                  sha256_rounds[i] + w[i];
    uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h->state[0] += a;
  h->state[1] += b;
  h->state[2] += c;
  h->state[3] += d;
  h->state[4] += e;
  h->state[5] += f;
  h->state[6] += g;
  h->state[7] += k;
}

inline void sha256_add(Sha256* h, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  h->total += size;
  if (h->used > 0) {
    // The smaller of the room left and the input: with 60 waiting and 10 new bytes, 4 complete the
    // block and 6 go on below.
    size_t take = 64 - h->used < size ? 64 - h->used : size;
    std::memcpy(h->block + h->used, p, take);
    h->used += take;
    p += take;
    size -= take;
    // Still short of a block: going on would reach the tail copy, which overwrites `block` from
    // its start.
    if (h->used < 64) return;
    sha256_compress(h, h->block);
    h->used = 0;
  }
  for (; size >= 64; p += 64, size -= 64) sha256_compress(h, p);
  std::memcpy(h->block, p, size);
  h->used = size;
}

// The digest as 64 lower-case hex digits; `h` is used up.
inline std::string sha256_hex(Sha256* h) {
  // Read before padding, because sha256_add raises `total` for the padding too.
  uint64_t bits = h->total * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 8 bytes short of a block end, leaving room for the length. With 3 bytes waiting that
  // is 53; with 56 it runs into another block, 64 + 8 = 72, the whole of `pad`.
  size_t pad_size = (h->used < 56 ? 56 : 120) - h->used;
  for (int i = 0; i < 8; ++i) pad[pad_size + i] = uint8_t(bits >> (56 - 8 * i));
  // This ends exactly on a block boundary, so the last block is compressed before `state` is read.
  sha256_add(h, pad, pad_size + 8);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t word : h->state) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(word >> shift) & 15];
  }
  return hex;
}

}  // namespace golden
