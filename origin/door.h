// What both programs do at their front door, from the process's CGI
// environment: gather the request's signs, check its key or link token
// against the key file, and take its place. The decision itself is
// admission.h's pure rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admission.h"
#include "page_key.h"
#include "places.h"
#include "refusal.h"

// The request's method, headers and RECEIVER_WEB_HOSTS; need and claims
// left for the caller.
Admission admission_from_environment();

// PATH_DB_DAT, or "" when unset.
std::string_view data_path();

// The page key into `hex`. With MissingKey::make, a missing key file is
// made first (request); with MissingKey::leave, a missing one leaves `hex`
// empty (recording: only request makes keys, and a link older than the key
// file is out of date). False, with `fail` set, when PATH_DB_DAT is unset
// or the file cannot be read.
bool door_page_key(MissingKey missing, std::string &hex, Refusal &fail);

// The claim of `keys` (the KEY arguments of a command text) against `hex`:
// valid only when there is at least one and every one is right.
Claim key_claim(const std::vector<std::string_view> &keys, std::string_view hex);

// The claim of a download link's `token` for recording `name` of the audio
// (or video) directory against the key `hex` (empty: no key file).
Claim token_claim(std::string_view token, std::string_view hex, bool audio,
                  std::string_view name);

// take_place for PATH_DB_DAT; false with `refusal` set when the pool is
// full. Run by hand (no REQUEST_METHOD) a program takes no place.
bool door_take_place(Pool pool, Refusal &refusal);
