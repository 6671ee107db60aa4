#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "cast/identity.h"
#include "platform/secure_store/secure_store.h"

namespace velmora::cast {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string le(std::uint32_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  return out;
}

// A file image built by hand, so the reader is checked against the layout, not against itself.
std::string image(const std::string& id, const std::string& sealed) {
  return "QZCAST01" + le(static_cast<std::uint32_t>(id.size()), 2) + id +
         le(static_cast<std::uint32_t>(sealed.size()), 4) + sealed;
}

class IdentityTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/identity-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "data" / "ambrelink";
    auto store = secure_store::AesGcmFileStore::create(root_ / "key");
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
  }

  void TearDown() override { fs::remove_all(root_); }

  IdentityDeps deps() const { return {.store = store_.get()}; }

  std::string sealed(std::size_t size) const { return *store_->protect(std::string(size, '\x5a')); }

  fs::path root_;
  fs::path folder_;
  secure_store::SecureStorePtr store_;
};

TEST_F(IdentityTest, MadeOnceThenReadBack) {
  auto first = load_or_create_identity(folder_, deps());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::regex_match(
      first->id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const std::string file = read_bytes(folder_ / "identity.bin");
  ASSERT_GE(file.size(), 14u + 36u);
  const std::uint32_t m =
      static_cast<unsigned char>(file[46]) | static_cast<unsigned char>(file[47]) << 8 |
      static_cast<unsigned char>(file[48]) << 16 | static_cast<unsigned char>(file[49]) << 24;
  EXPECT_EQ(file.substr(0, 10), "QZCAST01" + le(36, 2));
  EXPECT_EQ(file.size(), 14u + 36u + m);
  EXPECT_FALSE(fs::exists(folder_ / "identity.tmp"));

  auto second = load_or_create_identity(folder_, deps());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->secret, first->secret);
  EXPECT_EQ(read_bytes(folder_ / "identity.bin"), file);
}

// Every damaged file is replaced by a new identity without an error; bytes past the sealed
// secret are ignored.
TEST_F(IdentityTest, DamagedFilesAreReplaced) {
  const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  const std::string good = image(id, sealed(32));
  std::string bad_magic = good;
  bad_magic[3] ^= 0x01;
  std::string past_end = good;
  past_end[8] = static_cast<char>(0xFF);
  past_end[9] = static_cast<char>(0xFF);
  std::string sealed_past_end = good;
  sealed_past_end[10 + id.size() + 3] = 0x7F;
  auto other_key = secure_store::AesGcmFileStore::create(root_ / "other-key");
  ASSERT_TRUE(other_key);

  struct Case {
    const char* name;
    std::string file;
    bool kept;
  };

  const Case cases[] = {
      {"nine bytes", good.substr(0, 9), false},
      {"one magic byte", bad_magic, false},
      {"identifier length past the end", past_end, false},
      {"sealed length past the end", sealed_past_end, false},
      {"31-byte secret", image(id, sealed(31)), false},
      {"33-byte secret", image(id, sealed(33)), false},
      {"empty identifier", image("", sealed(32)), false},
      {"another key", image(id, *(*other_key)->protect(std::string(32, 'k'))), false},
      {"trailing bytes", good + "tail", true},
      {"intact", good, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(folder_);
    write_bytes(folder_ / "identity.bin", c.file);
    auto identity = load_or_create_identity(folder_, deps());
    ASSERT_TRUE(identity) << identity.error();
    if (c.kept) {
      EXPECT_EQ(identity->id, id);
      std::array<unsigned char, 32> secret{};
      secret.fill(0x5a);
      EXPECT_EQ(identity->secret, secret);
    } else {
      EXPECT_NE(identity->id, id);
      EXPECT_EQ(identity->id.size(), 36u);
      // The replacement is what the next call reads.
      auto again = load_or_create_identity(folder_, deps());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->id, identity->id);
    }
  }
}

TEST_F(IdentityTest, InvalidUtf8IdentifierIsReadWithReplacement) {
  fs::create_directories(folder_);
  write_bytes(folder_ / "identity.bin", image("ab\xff"
                                              "cd",
                                              sealed(32)));
  auto identity = load_or_create_identity(folder_, deps());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->id, "ab\xEF\xBF\xBD"
                          "cd");
}

TEST_F(IdentityTest, FailuresNameTheStep) {
  // A directory where the temporary file goes: the write fails even as root.
  fs::create_directories(folder_ / "identity.tmp");
  write_bytes(folder_ / "identity.bin", "old");
  auto failed = load_or_create_identity(folder_, deps());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("写身份临时文件失败: ")) << failed.error();
  EXPECT_EQ(read_bytes(folder_ / "identity.bin"), "old");

  // A file where the folder goes.
  write_bytes(root_ / "plain", "x");
  auto no_folder = load_or_create_identity(root_ / "plain" / "ambrelink", deps());
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("创建身份目录失败: ")) << no_folder.error();

  IdentityDeps no_random = deps();
  no_random.random = [](std::span<unsigned char>) {
    return false;
  };
  auto random_failed = load_or_create_identity(root_ / "fresh", no_random);
  ASSERT_FALSE(random_failed);
  EXPECT_EQ(random_failed.error(), "CSPRNG 不可用，无法生成设备身份");
}

}  // namespace
}  // namespace velmora::cast
