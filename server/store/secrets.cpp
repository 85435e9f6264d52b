/*
 * Encrypts short secrets for storage with libsodium's secretbox, under one key kept in a file.
 * Sealing loads the key and creates it when there is none; opening only ever reads it, since a new
 * key could not decrypt what an old one sealed. A sealed value is the prefix followed by base64 of
 * nonce, authentication tag and ciphertext, and a value without the prefix passes through open
 * unchanged. A process-wide mutex orders access to the key file between threads, while an atomic
 * link settles it between processes.
 */
#include "server/store/secrets.h"

#include "server/common/crypto.h"
#include "server/config/logging.h"

#include <sodium.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace bw::store {

namespace {

// Stored values depend on this text: if it changed, values sealed under the old prefix would come
// back from open still encrypted, as if they were plain.
constexpr std::string_view PREFIX = "enc:v1:";
std::mutex key_mutex;

// Reports the current errno, so a caller that does other system calls first must save and restore
// it.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

// The bytes of the key file; absent when there is none. A file that exists but
// cannot be read is an error: it must never be replaced by a new key.
std::optional<std::string> read_key_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("cannot open the secret key file", file);
    }
    std::string bytes;
    char chunk[64];
    ssize_t n = 0;
    // Stops soon after the content exceeds a key's length, so a huge file is not read whole. Of a
    // 100-byte file the first 64 bytes are kept, which is already the wrong size for is_key.
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && bytes.size() <= crypto_secretbox_KEYBYTES)
        bytes.append(chunk, static_cast<std::size_t>(n));
    // close() may overwrite errno.
    const int read_errno = errno;
    ::close(fd);
    if (n < 0) {
        errno = read_errno;
        fail("cannot read the secret key file", file);
    }
    return bytes;
}

bool is_key(const std::optional<std::string>& bytes) {
    return bytes && bytes->size() == crypto_secretbox_KEYBYTES;
}

// Writes a new key under a temporary name and links it into place, so that no
// reader sees half a key and two processes starting together agree on one.
std::string create_key_file(const std::filesystem::path& file) {
    // sodium_init returns 1 when already initialised, so only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    std::filesystem::path temp = file;
    // The process id keeps two starting processes off each other's temporary file. A leftover from
    // an earlier process with the same id is removed first, or O_EXCL would fail.
    temp += ".new." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create the secret key file", temp);
    // Synced before it is linked, so the final name does not appear ahead of the key's bytes on
    // disk.
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike rename, link fails with EEXIST instead of replacing an existing file, so the first
    // process wins.
    const bool linked = written && ::link(temp.c_str(), file.c_str()) == 0;
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked) return key;
    // Another process was first: its key is adopted and the one generated here dropped.
    if (written && link_errno == EEXIST) {
        if (auto theirs = read_key_file(file); is_key(theirs)) return *theirs;
    }
    errno = link_errno;
    fail("cannot write the secret key file", file);
}

}  // namespace

bool secret_box::is_sealed(const std::string& stored) { return stored.rfind(PREFIX, 0) == 0; }

// A missing, damaged or unreadable key all give nullopt; only the read error is logged.
std::optional<std::string> secret_box::read_key() const {
    std::lock_guard lock(key_mutex);
    try {
        auto bytes = read_key_file(key_file_);
        if (is_key(bytes)) return bytes;
    } catch (const std::system_error& e) {
        logging::get("store")->error("{}", e.what());
    }
    return std::nullopt;
}

// An unreadable file throws here, while one of the wrong size, even empty, counts as damaged.
// Moving it aside frees the name, which create_key_file needs for its link.
std::string secret_box::load_or_create_key() const {
    std::lock_guard lock(key_mutex);
    const auto bytes = read_key_file(key_file_);
    if (is_key(bytes)) return *bytes;
    if (bytes) {
        // A damaged key opens nothing; keep it for inspection rather than overwrite it.
        std::filesystem::path aside = key_file_;
        aside += ".damaged";
        std::error_code ec;
        std::filesystem::rename(key_file_, aside, ec);
        if (ec) throw std::system_error(ec, "cannot set aside the damaged secret key file " + key_file_.string());
        logging::get("store")->warn("Secret key file {} was damaged; it was kept as {} and a new key made: "
                                    "stored passwords and keys must be entered again",
                                    key_file_.string(), aside.string());
    }
    return create_key_file(key_file_);
}

std::string secret_box::seal(const std::string& plain) const {
    const std::string key = load_or_create_key();
    // Layout: 24 bytes of nonce, 16 of tag, then the ciphertext, as long as the plain text; 5
    // characters make a box of 45 bytes.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A nonce must not repeat under one key, so each call draws a new one; equal texts therefore
    // seal to different values.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
    return std::string(PREFIX) + crypto::base64_encode(box);
}

std::optional<std::string> secret_box::open(const std::string& stored) const {
    if (!is_sealed(stored)) return stored;
    std::string box;
    if (!crypto::base64_decode(std::string_view(stored).substr(PREFIX.size()), box)) return std::nullopt;
    // Keeps the subtractions below from wrapping around; a box of exactly 40 bytes holds an empty
    // text.
    if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    const auto key = read_key();
    if (!key) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
    const std::size_t cipher_len = box.size() - crypto_secretbox_NONCEBYTES;
    std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
    // Nonzero means the tag did not match: the value was altered or sealed under another key.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   cipher_len, nonce, reinterpret_cast<const unsigned char*>(key->data())) != 0)
        return std::nullopt;
    return plain;
}

}  // namespace bw::store
