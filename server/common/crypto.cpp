/*
 * Wraps libsodium for random identifiers, hashing, base64 and PIN digests. Public functions call
 * ensure_sodium() first, so callers need no set-up step, but each can throw if the library fails
 * to initialise. PINs go through pin_digest, pin_matches and pin_digest_outdated, which tell
 * stored forms apart by their prefix.
 */
#include "server/common/crypto.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace bw::crypto {

namespace {

void ensure_sodium() {
    // sodium_init returns 1 when already initialised, so only negative values are failures.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string hex(const unsigned char* data, std::size_t n) {
    // sodium_bin2hex also writes a terminating NUL; the extra byte holds it and pop_back removes
    // it.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, n);
    out.pop_back();
    return out;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    ensure_sodium();
    std::vector<unsigned char> buf(bytes);
    randombytes_buf(buf.data(), buf.size());
    return hex(buf.data(), buf.size());
}

std::string random_token(std::size_t bytes) {
    ensure_sodium();
    std::vector<unsigned char> buf(bytes);
    randombytes_buf(buf.data(), buf.size());
    std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), buf.data(), buf.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length includes the NUL, so the string is cut there: 16 bytes reserve 23
    // characters and leave 22.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string sha256_hex(std::string_view text) {
    ensure_sodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return hex(digest, sizeof digest);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    ensure_sodium();
    // sodium_memcmp compares equal lengths only; a length mismatch returns early, so the constant
    // time covers contents, not length.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view bytes) {
    ensure_sodium();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

bool base64_decode(std::string_view text, std::string& out) {
    ensure_sodium();
    // Decoded data is never longer than its base64 text, so this size suffices.
    std::string buf(text.size(), '\0');
    std::size_t len = 0;
    // With no ignore set and no end pointer, any stray or trailing character fails the decode, and
    // `out` keeps its old value.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(buf.data()), buf.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    buf.resize(len);
    out = std::move(buf);
    return true;
}

std::string pin_digest(std::string_view pin) {
    ensure_sodium();
    char out[crypto_pwhash_STRBYTES];
    // The result embeds a random salt and the cost limits, so the same PIN gives a different
    // string each time: compare with pin_matches, never by equality.
    if (crypto_pwhash_str_alg(out, pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while deriving a PIN digest");
    return out;
}

bool pin_matches(std::string_view stored, std::string_view pin) {
    ensure_sodium();
    // Anything without the Argon2 prefix is compared as a SHA-256 hex digest.
    if (stored.rfind("$argon2", 0) != 0) return equal_constant_time(stored, sha256_hex(pin));
    const std::string text(stored);  // verify wants a terminated string
    return crypto_pwhash_str_verify(text.c_str(), pin.data(), pin.size()) == 0;
}

bool pin_digest_outdated(std::string_view stored) {
    ensure_sodium();
    // Also true for other Argon2 variants, which pin_matches still hands to the verifier.
    if (stored.rfind("$argon2id$", 0) != 0) return true;
    const std::string text(stored);
    // Nonzero covers both different cost limits and a string libsodium cannot parse.
    return crypto_pwhash_str_needs_rehash(text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0;
}

}  // namespace bw::crypto
