// The token of a download link: it opens the one recording it was made for
// and nothing else. Links are copied into media players, chats and
// playlists and stand in the web server's access log; the page key, which
// lets a page act, must not travel with them.
//
// The token is the first 128 bits of HMAC-SHA-256 under the page key of
// "video/NAME" or "audio/NAME" (a name holds no '/'), as 32 lowercase hex
// digits: without the key no token can be made for another name, and a new
// key (the page's "forget every link") makes every old link useless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t LINK_TOKEN_HEX = 32;

// The token of recording `name` of the audio (or video) directory under
// the page key `key_hex`.
std::string link_token(std::string_view key_hex, bool audio, std::string_view name);
