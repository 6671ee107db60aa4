// The receiver's stable identity: a version-4 UUID text and a 32-byte device secret, kept in
// "identity.bin" with the secret sealed by this user's secure store.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace velmora::secure_store {
class SecureStore;
}  // namespace velmora::secure_store

namespace velmora::cast {

struct ReceiverIdentity {
  std::string id;
  std::array<unsigned char, 32> secret{};
};

// Fills the span with bytes from a cryptographic generator; false when it cannot.
using RandomFill = std::function<bool(std::span<unsigned char>)>;

// getrandom(2), retried on interruption.
bool system_random_fill(std::span<unsigned char> out);

struct IdentityDeps {
  const secure_store::SecureStore* store = nullptr;  // seals and opens the secret; not owned
  RandomFill random = system_random_fill;
};

// Reads `folder`/identity.bin or, when it is missing or unusable, makes and stores a new
// identity (through identity.tmp and a rename). Blocking; any thread.
std::expected<ReceiverIdentity, std::string>
load_or_create_identity(const std::filesystem::path& folder, const IdentityDeps& deps);

// The same with the program's secure store (its key in the application-data folder).
std::expected<ReceiverIdentity, std::string>
load_or_create_identity(const std::filesystem::path& folder);

// The identifier, or an empty text when the identity cannot be loaded or made.
std::string receiver_identity_id(const std::filesystem::path& folder);

}  // namespace velmora::cast
