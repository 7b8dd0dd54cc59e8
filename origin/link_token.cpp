// Download link tokens (see link_token.h).
#include "link_token.h"

#include "base/hex.h"
#include "sha256.h"

std::string link_token(std::string_view key_hex, bool audio, std::string_view name) {
  std::string message = audio ? "audio/" : "video/";
  message.append(name);
  unsigned char mac[SHA256_BYTES];
  hmac_sha256(key_hex, message, mac);
  std::string hex;
  hex.reserve(LINK_TOKEN_HEX);
  // LINK_TOKEN_HEX / 2 is 16 bytes of the 32-byte MAC, each written as two hex digits, high nibble
  // first.
  for (size_t i = 0; i < LINK_TOKEN_HEX / 2; i++) {
    hex.push_back(HEX_DIGITS[mac[i] >> 4]);
    hex.push_back(HEX_DIGITS[mac[i] & 15]);
  }
  return hex;
}
