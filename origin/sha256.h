// SHA-256 and HMAC-SHA-256, for the download links' tokens: small, no
// library (the receiver's release carries no crypto library), the words
// read and written byte by byte so that the result is the same on a
// big-endian box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t SHA256_BYTES = 32;

struct Sha256 {
  uint32_t h[8];
  uint64_t length = 0;  // bytes taken so far
  unsigned char block[64];
  size_t used = 0;  // bytes of `block` filled
};

void sha256_begin(Sha256 &s);
void sha256_add(Sha256 &s, std::string_view data);
void sha256_end(Sha256 &s, unsigned char (&digest)[SHA256_BYTES]);

// HMAC-SHA-256 of `message` under `key`, as RFC 2104 defines it.
void hmac_sha256(std::string_view key, std::string_view message,
                 unsigned char (&mac)[SHA256_BYTES]);
