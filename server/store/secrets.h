#pragma once
// Secrets at rest: values sealed under a per-user key before they are stored.
#include <filesystem>
#include <optional>
#include <string>

namespace bw::store {

/// Seals and opens secret settings (`od_password`, `opendental_key`).
/// Sealed values read "enc:v1:" + Base64(nonce | ciphertext); values without
/// the prefix are plain text written by earlier versions and pass unchanged.
class secret_box {
public:
    /// `key_file` is created user-only (0600) with a new random key on the first
    /// seal; a damaged one is kept beside it as `.damaged` and replaced.
    explicit secret_box(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

    std::string seal(const std::string& plain) const;
    /// The plain value, or absent when a sealed value cannot be opened.
    std::optional<std::string> open(const std::string& stored) const;
    static bool is_sealed(const std::string& stored);

private:
    std::string load_or_create_key() const;
    /// The stored key; absent when there is none or it is damaged.
    std::optional<std::string> read_key() const;
    std::filesystem::path key_file_;
};

}  // namespace bw::store
