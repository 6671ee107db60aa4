// Per-user protection of small secrets kept in settings files (the Linux stand-in for the
// system's data protection): sealed bytes can only be opened by the same user's key.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::secure_store {

// Seals and opens secrets. Implementations are immutable after creation and safe to use from
// any thread at once.
class SecureStore {
public:
  virtual ~SecureStore() = default;

  // Sealed form of `plain` (binary bytes). Sealing the same text twice gives different bytes.
  virtual std::expected<std::string, std::string> protect(std::string_view plain) const = 0;

  // The text that `protect` sealed; fails for anything not sealed by this store's key,
  // including tampered or truncated bytes.
  virtual std::expected<std::string, std::string> unprotect(std::string_view sealed) const = 0;
};

using SecureStorePtr = std::unique_ptr<SecureStore>;

// AES-256-GCM under a 32-byte key read from `key_file`. A missing key file is created with a
// fresh random key, mode 0600 (its folder is made when missing); an existing one must be a
// regular file owned by this user, and is narrowed to 0600 when others could read it.
class AesGcmFileStore final : public SecureStore {
public:
  static std::expected<SecureStorePtr, std::string> create(const std::filesystem::path& key_file);

  std::expected<std::string, std::string> protect(std::string_view plain) const override;
  std::expected<std::string, std::string> unprotect(std::string_view sealed) const override;

  ~AesGcmFileStore() override;

private:
  explicit AesGcmFileStore(const std::string& key) : key_(key) {}

  std::string key_;
};

}  // namespace velmora::secure_store
