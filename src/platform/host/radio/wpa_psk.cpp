/*
 * Derives the 32-byte WPA pre-shared key from a passphrase and an SSID with PBKDF2 over HMAC-SHA1,
 * or reads the key from 64 hex digits. Sha1 is a streaming hasher: update fills a 64-byte block
 * and compresses each full one, and finish pads the message and writes the digest. Each hmac_sha1
 * call builds two such hashers. The PBKDF2 loop calls hmac_sha1 4096 times for each of the two
 * 20-byte output blocks and keeps the running XOR of every round.
 */
#include "platform/host/radio/wpa_psk.h"

#include <cstring>

namespace {

constexpr size_t SHA1_BLOCK = 64;
constexpr size_t SHA1_DIGEST = 20;
// WPA fixes this iteration count for each output block. Two blocks of 20 bytes cover the 32-byte
// key, with the second cut to 12 bytes.
constexpr uint32_t PBKDF2_ROUNDS = 4096;

// The callers only pass 1, 5 or 30 for bits, so neither shift reaches 32.
uint32_t rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

struct Sha1 {
  uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint8_t block[SHA1_BLOCK] = {};
  // used counts the bytes waiting in block and stays in 0..63 between calls. total counts every
  // byte fed in so far, including padding.
  size_t used = 0;
  uint64_t total = 0;

  void compress() {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
             block[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }

  void update(const uint8_t* data, size_t length) {
    total += length;
    while (length > 0) {
      size_t take = SHA1_BLOCK - used < length ? SHA1_BLOCK - used : length;
      memcpy(block + used, data, take);
      used += take;
      data += take;
      length -= take;
      if (used == SHA1_BLOCK) {
        compress();
        used = 0;
      }
    }
  }

  void finish(uint8_t digest[SHA1_DIGEST]) {
    // The bit length is taken before padding, because the padding bytes also pass through update
    // and raise total. Zero bytes follow 0x80 until 56 bytes sit in the block, so the 8-byte
    // big-endian length fills it exactly; a 60-byte message, for example, spills its padding into
    // a second block.
    uint64_t bits = total * 8;
    uint8_t pad = 0x80;
    update(&pad, 1);
    uint8_t zero = 0;
    while (used != SHA1_BLOCK - 8) update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(length, 8);
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
    }
  }
};

void hmac_sha1(const uint8_t* key, size_t key_len, const uint8_t* data, size_t data_len,
               uint8_t digest[SHA1_DIGEST]) {
  uint8_t padded[SHA1_BLOCK] = {};
  // A key longer than one block is replaced by its 20-byte digest, and the rest of padded stays
  // zero.
  if (key_len > SHA1_BLOCK) {
    Sha1 hashed;
    hashed.update(key, key_len);
    hashed.finish(padded);
  } else {
    memcpy(padded, key, key_len);
  }
  uint8_t inner_pad[SHA1_BLOCK], outer_pad[SHA1_BLOCK];
  for (size_t i = 0; i < SHA1_BLOCK; ++i) {
    inner_pad[i] = padded[i] ^ 0x36;
    outer_pad[i] = padded[i] ^ 0x5C;
  }
  uint8_t inner[SHA1_DIGEST];
  Sha1 first;
  first.update(inner_pad, SHA1_BLOCK);
  // data is read in full here, before second.finish writes digest, so the same buffer can serve as
  // both data and digest, as the PBKDF2 loop does with u.
  first.update(data, data_len);
  first.finish(inner);
  Sha1 second;
  second.update(outer_pad, SHA1_BLOCK);
  second.update(inner, SHA1_DIGEST);
  second.finish(digest);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void wpa_psk_from_passphrase(const char* passphrase, size_t passphrase_len, const uint8_t* ssid, size_t ssid_len,
                             uint8_t psk[32]) {
  const auto* key = reinterpret_cast<const uint8_t*>(passphrase);
  // Output block i carries its index as a 4-byte big-endian suffix on the salt.
  for (uint32_t block = 1; block <= 2; ++block) {
    // The salt holds an SSID of at most 32 bytes plus the 4-byte index, so ssid_len must not
    // exceed 32.
    uint8_t salt[32 + 4];
    memcpy(salt, ssid, ssid_len);
    for (int i = 0; i < 4; ++i) salt[ssid_len + i] = static_cast<uint8_t>(block >> (24 - 8 * i));
    uint8_t u[SHA1_DIGEST], t[SHA1_DIGEST];
    hmac_sha1(key, passphrase_len, salt, ssid_len + 4, u);
    memcpy(t, u, SHA1_DIGEST);
    for (uint32_t round = 1; round < PBKDF2_ROUNDS; ++round) {
      hmac_sha1(key, passphrase_len, u, SHA1_DIGEST, u);
      for (size_t i = 0; i < SHA1_DIGEST; ++i) t[i] ^= u[i];
    }
    size_t offset = (block - 1) * SHA1_DIGEST;
    // Block 1 fills bytes 0 to 19 of the key, and block 2 fills bytes 20 to 31 from the first 12
    // bytes of its result.
    memcpy(psk + offset, t, block == 1 ? SHA1_DIGEST : 32 - SHA1_DIGEST);
  }
}

bool wpa_psk_from_hex(const char* text, size_t length, uint8_t psk[32]) {
  // Needs exactly 64 digits of either case. Any other length, or a character that is not a hex
  // digit, returns false, and in the second case psk may already be partly written.
  if (length != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    psk[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}
