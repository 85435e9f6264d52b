#pragma once
// Random secrets, digests and comparisons (libsodium).
#include <string>
#include <string_view>

namespace bw::crypto {

/// `bytes` random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t bytes);
/// `bytes` random bytes in the URL-safe Base64 alphabet without padding.
std::string random_token(std::size_t bytes);
/// SHA-256 of the bytes of `text` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view text);
/// A salted Argon2id digest of a PIN (libsodium's interactive limits), in
/// the self-describing "$argon2id$..." form.
std::string pin_digest(std::string_view pin);
/// True when `pin` matches `stored`: an Argon2id digest, or the unsalted
/// SHA-256 hex digest that earlier versions stored.
bool pin_matches(std::string_view stored, std::string_view pin);
/// True when `stored` is not an Argon2id digest with the current limits.
bool pin_digest_outdated(std::string_view stored);
/// Compares two texts in time that depends only on their lengths.
bool equal_constant_time(std::string_view a, std::string_view b);
/// Standard Base64 with padding, and its inverse (false on bad input).
std::string base64_encode(std::string_view bytes);
bool base64_decode(std::string_view text, std::string& out);

}  // namespace bw::crypto
