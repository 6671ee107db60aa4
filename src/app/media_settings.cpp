// The key file is looked up for each use, so a data folder chosen after start (tests, the
// harness) is the one that counts.
#include "app/media_settings.h"

#include "platform/secure_store/secure_store.h"
#include "records/app_paths.h"

namespace velmora::app {

namespace {

class StoreSeal final : public records::PasswordSeal {
public:
  std::expected<std::string, std::string> protect(std::string_view plain) const override {
    auto store = open_store();
    if (!store) {
      return std::unexpected(store.error());
    }
    return (*store)->protect(plain);
  }

  std::expected<std::string, std::string> unprotect(std::string_view sealed) const override {
    auto store = open_store();
    if (!store) {
      return std::unexpected(store.error());
    }
    return (*store)->unprotect(sealed);
  }

private:
  static std::expected<secure_store::SecureStorePtr, std::string> open_store() {
    auto dir = paths::app_data_dir();
    if (!dir) {
      return std::unexpected(dir.error());
    }
    return secure_store::AesGcmFileStore::create(*dir / "secure_store.key");
  }
};

}  // namespace

const records::PasswordSeal& media_password_seal() {
  static const StoreSeal seal;
  return seal;
}

std::optional<records::MediaServerConfig> load_media_settings() {
  return records::load_media_server_config(media_password_seal());
}

std::expected<void, std::string> save_media_settings(const records::MediaServerConfig& config) {
  return records::save_media_server_config(config, media_password_seal());
}

}  // namespace velmora::app
