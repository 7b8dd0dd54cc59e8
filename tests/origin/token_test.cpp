// SHA-256 and HMAC against published vectors and Python's hashlib, around
// every padding boundary; the links' tokens against Python's hmac.
#include <gtest/gtest.h>

#include <string>

#include "link_token.h"
#include "sha256.h"

namespace {

std::string hex(const unsigned char (&d)[SHA256_BYTES]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string sha256_of(const std::string &data, size_t piece) {
  Sha256 s;
  sha256_begin(s);
  for (size_t at = 0; at < data.size(); at += piece)
    sha256_add(s, std::string_view(data).substr(at, piece));
  unsigned char d[SHA256_BYTES];
  sha256_end(s, d);
  return hex(d);
}

TEST(Sha256, KnownDigests) {
  const struct {
    std::string data, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // The padding's edges: the length still fits the block, just not,
      // and a whole block.
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &c : cases) {
    // Whole, and in pieces that do not fall on block edges.
    EXPECT_EQ(sha256_of(c.data, c.data.size() + 1), c.digest) << c.data.size();
    EXPECT_EQ(sha256_of(c.data, 7), c.digest) << c.data.size();
  }
}

TEST(Hmac, Rfc4231) {
  unsigned char mac[SHA256_BYTES];
  hmac_sha256(std::string(20, '\x0b'), "Hi There", mac);
  EXPECT_EQ(hex(mac), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // A key longer than a block is hashed first.
  hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
              mac);
  EXPECT_EQ(hex(mac), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// hmac.new(key, b"video/" + name, sha256).hexdigest()[:32] in Python; the
// directory is part of what is signed, so a video link opens no audio file
// of the same name.
TEST(LinkToken, OpensOneRecordingOfOneDirectory) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(link_token(key, false, "film.vux"), "83bd001621197a5becd8e39ab0fbef43");
  EXPECT_EQ(link_token(key, true, "Jazz.mp2"), "a9f2cf138af4210f3dc5c99f6ab41188");
  EXPECT_EQ(link_token(key, false, "\xC3\x9C" "ber Leben.vux"), "19cb54df425839c46897d065192b77d0");
  EXPECT_NE(link_token(key, true, "film.vux"), link_token(key, false, "film.vux"));
  EXPECT_NE(link_token("1" + key.substr(1), false, "film.vux"), link_token(key, false, "film.vux"));
}

}  // namespace
