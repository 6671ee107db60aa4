// The file image is magic, a 16-bit identifier length, the identifier, a 32-bit sealed length and
// the sealed secret, all little-endian; anything that does not check out is replaced silently.
#include "cast/identity.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <sys/random.h>

#include "base/os_error.h"
#include "base/utf8.h"
#include "platform/secure_store/secure_store.h"
#include "records/app_paths.h"

namespace velmora::cast {

namespace {

constexpr std::string_view kMagic = "QZCAST01";
constexpr std::size_t kSecretSize = 32;

std::uint32_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

void append_le(std::string& out, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<ReceiverIdentity> parse_identity(std::string_view file,
                                               const secure_store::SecureStore& store) {
  if (file.size() < 10 || !file.starts_with(kMagic)) {
    return std::nullopt;
  }
  const std::size_t id_length = read_le(file, 8, 2);
  if (file.size() < id_length + 14) {
    return std::nullopt;
  }
  std::string id = base::utf8_lossy(file.substr(10, id_length));
  const std::size_t sealed_length = read_le(file, 10 + id_length, 4);
  if (file.size() < id_length + sealed_length + 14) {
    return std::nullopt;
  }
  auto secret = store.unprotect(file.substr(14 + id_length, sealed_length));
  if (!secret || id.empty() || secret->size() != kSecretSize) {
    return std::nullopt;
  }
  ReceiverIdentity identity;
  identity.id = std::move(id);
  std::copy(secret->begin(), secret->end(), identity.secret.begin());
  return identity;
}

std::string uuid_text(std::array<unsigned char, 16> bytes) {
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return std::unexpected(base::os_error_text(errno));
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    return std::unexpected(base::os_error_text(errno));
  }
  return {};
}

}  // namespace

bool system_random_fill(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

std::expected<ReceiverIdentity, std::string>
load_or_create_identity(const std::filesystem::path& folder, const IdentityDeps& deps) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected("创建身份目录失败: " + base::os_error_text(ec));
  }
  const auto file_path = folder / "identity.bin";
  if (auto file = read_file(file_path)) {
    if (auto identity = parse_identity(*file, *deps.store)) {
      return *identity;
    }
  }
  std::array<unsigned char, 16> uuid_bytes{};
  ReceiverIdentity identity;
  if (!deps.random(uuid_bytes) || !deps.random(identity.secret)) {
    return std::unexpected(std::string("CSPRNG 不可用，无法生成设备身份"));
  }
  identity.id = uuid_text(uuid_bytes);
  auto sealed = deps.store->protect(
      std::string_view(reinterpret_cast<const char*>(identity.secret.data()), kSecretSize));
  if (!sealed) {
    return std::unexpected(std::string("DPAPI 加密失败"));
  }
  std::string image(kMagic);
  append_le(image, static_cast<std::uint32_t>(identity.id.size()), 2);
  image += identity.id;
  append_le(image, static_cast<std::uint32_t>(sealed->size()), 4);
  image += *sealed;
  auto temp_path = file_path;
  temp_path.replace_extension("tmp");
  if (auto written = write_file(temp_path, image); !written) {
    return std::unexpected("写身份临时文件失败: " + written.error());
  }
  std::filesystem::rename(temp_path, file_path, ec);
  if (ec) {
    return std::unexpected("落盘身份文件失败: " + base::os_error_text(ec));
  }
  return identity;
}

std::expected<ReceiverIdentity, std::string>
load_or_create_identity(const std::filesystem::path& folder) {
  auto data_dir = paths::app_data_dir();
  if (!data_dir) {
    return std::unexpected(data_dir.error());
  }
  auto store = secure_store::AesGcmFileStore::create(*data_dir / "secure_store.key");
  if (!store) {
    return std::unexpected(store.error());
  }
  return load_or_create_identity(folder, IdentityDeps{.store = store->get()});
}

std::string receiver_identity_id(const std::filesystem::path& folder) {
  auto identity = load_or_create_identity(folder);
  return identity ? identity->id : std::string();
}

}  // namespace velmora::cast
