// The saved media-library settings as the program reads and writes them: the password sealed by
// the per-user secure store under the application-data folder.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "records/records/local_server.h"

namespace velmora::app {

// The program's seal: the secure store's key file "secure_store.key", opened on each use.
const records::PasswordSeal& media_password_seal();

std::optional<records::MediaServerConfig> load_media_settings();
std::expected<void, std::string> save_media_settings(const records::MediaServerConfig& config);

}  // namespace velmora::app
