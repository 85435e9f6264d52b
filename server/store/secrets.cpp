#include "server/store/secrets.h"

#include "server/common/crypto.h"

#include <sodium.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace bw::store {

namespace {

constexpr std::string_view PREFIX = "enc:v1:";
std::mutex key_mutex;

}  // namespace

bool secret_box::is_sealed(const std::string& stored) { return stored.rfind(PREFIX, 0) == 0; }

std::string secret_box::load_or_create_key() const {
    std::lock_guard lock(key_mutex);
    {
        std::ifstream in(key_file_, std::ios::binary);
        std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (key.size() == crypto_secretbox_KEYBYTES) return key;
    }
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    const int fd = ::open(key_file_.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the secret key file " + key_file_.string());
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write the secret key file " + key_file_.string());
    return key;
}

std::string secret_box::seal(const std::string& plain) const {
    const std::string key = load_or_create_key();
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
    return std::string(PREFIX) + crypto::base64_encode(box);
}

std::optional<std::string> secret_box::open(const std::string& stored) const {
    if (!is_sealed(stored)) return stored;
    std::string box;
    if (!crypto::base64_decode(std::string_view(stored).substr(PREFIX.size()), box)) return std::nullopt;
    if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    const std::string key = load_or_create_key();
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
    const std::size_t cipher_len = box.size() - crypto_secretbox_NONCEBYTES;
    std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   cipher_len, nonce, reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return std::nullopt;
    return plain;
}

}  // namespace bw::store
