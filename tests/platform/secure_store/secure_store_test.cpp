#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/secure_store/secure_store.h"

namespace velmora::secure_store {
namespace {

namespace fs = std::filesystem;

class SecureStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "secure_store_testXXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }

  void TearDown() override { fs::remove_all(dir_); }

  fs::path key_file() const { return dir_ / "sub" / "secure_store.key"; }

  fs::path dir_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};

  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST_F(SecureStoreTest, SealsAndOpensWithAFreshPrivateKey) {
  auto store = AesGcmFileStore::create(key_file());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);

  for (std::string plain : {std::string(), std::string("s3cret"), std::string("密码\0x", 8)}) {
    auto sealed = (*store)->protect(plain);
    ASSERT_TRUE(sealed);
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    auto opened = (*store)->unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
  // Fresh nonce per seal.
  EXPECT_NE(*(*store)->protect("same"), *(*store)->protect("same"));
}

TEST_F(SecureStoreTest, ASecondStoreReusesTheKeyOnDisk) {
  auto first = AesGcmFileStore::create(key_file());
  ASSERT_TRUE(first);
  auto sealed = (*first)->protect("pw");
  auto second = AesGcmFileStore::create(key_file());
  ASSERT_TRUE(second);
  EXPECT_EQ(*(*second)->unprotect(*sealed), "pw");
}

TEST_F(SecureStoreTest, RefusesTamperedTruncatedAndForeignBytes) {
  auto store = AesGcmFileStore::create(key_file());
  auto other = AesGcmFileStore::create(dir_ / "other.key");
  ASSERT_TRUE(store && other);
  std::string sealed = *(*store)->protect("password");

  std::string flipped = sealed;
  flipped[20] ^= 0x01;
  std::string bad_tag = sealed;
  bad_tag.back() ^= 0x80;
  std::string bad_version = sealed;
  bad_version[0] = 2;
  for (const std::string& bad : {flipped, bad_tag, bad_version, sealed.substr(0, 28),
                                 std::string("password"), std::string()}) {
    EXPECT_FALSE((*store)->unprotect(bad)) << bad.size();
  }
  EXPECT_FALSE((*other)->unprotect(sealed));
}

TEST_F(SecureStoreTest, NarrowsALooseKeyFileAndRefusesBadOnes) {
  ASSERT_TRUE(AesGcmFileStore::create(key_file()));
  fs::permissions(key_file(), fs::perms(0644));
  ASSERT_TRUE(AesGcmFileStore::create(key_file()));
  EXPECT_EQ(mode_of(key_file()), 0600u);

  fs::path short_key = dir_ / "short.key";
  std::ofstream(short_key) << "too short";
  EXPECT_FALSE(AesGcmFileStore::create(short_key));

  fs::path link = dir_ / "link.key";
  fs::create_symlink(key_file(), link);
  EXPECT_FALSE(AesGcmFileStore::create(link));

  EXPECT_FALSE(AesGcmFileStore::create(dir_));  // a folder is no key file
}

}  // namespace
}  // namespace velmora::secure_store
