// AES-256-GCM sealing under a per-user key file.
// Sealed layout: version byte 1, 12-byte nonce, ciphertext, 16-byte tag.
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/secure_store/secure_store.h"

namespace velmora::secure_store {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr unsigned char kVersion = 1;
// Binds sealed bytes to this use, so keys or blobs of other tools never open here.
constexpr std::string_view kAssociatedData = "velmora.secure_store.v1";

std::string errno_text(int err) {
  return std::strerror(err);
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();

  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }

  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

struct Fd {
  int fd = -1;

  explicit Fd(int f) : fd(f) {}

  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }

  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::expected<std::string, std::string> read_key(int fd, const std::filesystem::path& key_file) {
  struct stat st {};

  if (::fstat(fd, &st) != 0) {
    return std::unexpected("cannot inspect key file " + key_file.string() + ": " +
                           errno_text(errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected("key file " + key_file.string() +
                           " is not a regular file owned by this user");
  }
  if (static_cast<std::size_t>(st.st_size) != kKeySize) {
    return std::unexpected("key file " + key_file.string() + " has the wrong size");
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    return std::unexpected("cannot restrict key file " + key_file.string() + ": " +
                           errno_text(errno));
  }
  std::string key(kKeySize, '\0');
  std::size_t done = 0;
  while (done < kKeySize) {
    ssize_t n = ::read(fd, key.data() + done, kKeySize - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      OPENSSL_cleanse(key.data(), key.size());
      return std::unexpected("cannot read key file " + key_file.string());
    }
    done += static_cast<std::size_t>(n);
  }
  return key;
}

// Writes a fresh key beside the target and links it into place, so a concurrent first start
// never sees a half-written key and exactly one key wins.
std::expected<bool, std::string> create_key(const std::filesystem::path& key_file) {
  std::string templ = key_file.string() + ".tmpXXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  Fd fd(::mkstemp(name.data()));  // mkstemp creates the file with mode 0600
  if (fd.fd < 0) {
    return std::unexpected("cannot create key file " + key_file.string() + ": " +
                           errno_text(errno));
  }
  unsigned char key[kKeySize];
  bool ok = RAND_bytes(key, sizeof key) == 1;
  std::size_t done = 0;
  while (ok && done < sizeof key) {
    ssize_t n = ::write(fd.fd, key + done, sizeof key - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n > 0;
    done += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  OPENSSL_cleanse(key, sizeof key);
  ok = ok && ::fsync(fd.fd) == 0;
  int err = errno;
  bool linked = ok && ::link(name.data(), key_file.c_str()) == 0;
  if (ok && !linked) {
    err = errno;
  }
  ::unlink(name.data());
  if (!ok) {
    return std::unexpected("cannot write key file " + key_file.string() + ": " + errno_text(err));
  }
  if (!linked && err != EEXIST) {
    return std::unexpected("cannot install key file " + key_file.string() + ": " + errno_text(err));
  }
  return linked;
}

}  // namespace

std::expected<SecureStorePtr, std::string>
AesGcmFileStore::create(const std::filesystem::path& key_file) {
  if (key_file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(key_file.parent_path(), ec);
    if (ec) {
      return std::unexpected("cannot create folder " + key_file.parent_path().string() + ": " +
                             ec.message());
    }
  }
  // Two rounds: a key another process linked in between our open and our link is read back.
  for (int round = 0; round < 2; ++round) {
    Fd fd(::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd >= 0) {
      auto key = read_key(fd.fd, key_file);
      if (!key) {
        return std::unexpected(key.error());
      }
      SecureStorePtr store(new AesGcmFileStore(*key));
      OPENSSL_cleanse(key->data(), key->size());
      return store;
    }
    if (errno != ENOENT) {
      return std::unexpected("cannot open key file " + key_file.string() + ": " +
                             errno_text(errno));
    }
    auto created = create_key(key_file);
    if (!created) {
      return std::unexpected(created.error());
    }
  }
  return std::unexpected("cannot settle key file " + key_file.string());
}

AesGcmFileStore::~AesGcmFileStore() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

std::expected<std::string, std::string> AesGcmFileStore::protect(std::string_view plain) const {
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  o[0] = kVersion;
  unsigned char* nonce = o + 1;
  unsigned char* body = nonce + kNonceSize;
  if (RAND_bytes(nonce, kNonceSize) != 1) {
    return std::unexpected(std::string("no random bytes for a nonce"));
  }
  CipherCtx c;
  int len = 0;
  bool ok =
      c.ctx != nullptr &&
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes(key_), nonce) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(kAssociatedData),
                        static_cast<int>(kAssociatedData.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, body, &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, body + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) == 1;
  if (!ok) {
    return std::unexpected(std::string("encryption failed"));
  }
  return out;
}

std::expected<std::string, std::string> AesGcmFileStore::unprotect(std::string_view sealed) const {
  if (sealed.size() < 1 + kNonceSize + kTagSize ||
      static_cast<unsigned char>(sealed[0]) != kVersion) {
    return std::unexpected(std::string("not sealed by this store"));
  }
  const unsigned char* nonce = bytes(sealed) + 1;
  const unsigned char* body = nonce + kNonceSize;
  std::size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
  std::string plain(body_size, '\0');
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  unsigned char tag[kTagSize];
  std::memcpy(tag, body + body_size, kTagSize);
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx != nullptr &&
            EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes(key_), nonce) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(kAssociatedData),
                              static_cast<int>(kAssociatedData.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, p, &len, body, static_cast<int>(body_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, p + len, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(std::string("sealed data failed authentication"));
  }
  return plain;
}

}  // namespace velmora::secure_store
