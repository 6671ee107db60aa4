// JsonStore and StoreRegistry: values by key, pretty atomic save, reload, bad files.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/store.h"
#include "tests/platform/shell/env_guard.h"

namespace velmora::shell {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Store, SetSaveAndReadBack) {
  testing::TempHome home;
  auto file = home.dir() / "app" / "store.json";
  auto store = JsonStore::open(file);
  ASSERT_TRUE(store);
  auto& s = **store;
  EXPECT_EQ(s.length(), 0u);
  s.set("sidebar_tabs", {{"order", {"mirror", "files"}}, {"hidden", json::Value::array()}});
  s.set("mirror_protocol", "direct");
  EXPECT_TRUE(s.has("mirror_protocol"));
  EXPECT_EQ(s.get("mirror_protocol"), json::Value("direct"));
  EXPECT_EQ(s.get("nope"), std::nullopt);
  ASSERT_TRUE(s.save());
  EXPECT_EQ(read(file),
            "{\n  \"mirror_protocol\": \"direct\",\n  \"sidebar_tabs\": {\n    \"hidden\": [],\n"
            "    \"order\": [\n      \"mirror\",\n      \"files\"\n    ]\n  }\n}");
  auto again = JsonStore::open(file);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->entries(), s.entries());
  // It holds device passwords: this user alone may read it, whatever the umask.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A save killed between its temporary and the rename left it behind; the next open removes
// it, and only temporaries of that store.
TEST(Store, OpenRemovesTemporariesOfKilledSaves) {
  testing::TempHome home;
  auto dir = home.dir() / "app";
  std::filesystem::create_directories(dir);
  for (const char* name : {".store.json.tmpQ1w2E3", ".settings.json.tmpQ1w2E3", "notes.txt"}) {
    std::ofstream(dir / name) << "{\"half\":";
  }
  std::ofstream(dir / "store.json") << "{\"kept\": 1}";
  auto store = JsonStore::open(dir / "store.json");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->get("kept"), json::Value(1));
  EXPECT_FALSE(std::filesystem::exists(dir / ".store.json.tmpQ1w2E3"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".settings.json.tmpQ1w2E3"));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
}

TEST(Store, ReloadDropsUnsavedChanges) {
  testing::TempHome home;
  auto store = *JsonStore::open(home.dir() / "store.json");
  store->set("a", 1);
  ASSERT_TRUE(store->save());
  store->set("b", 2);
  EXPECT_TRUE(store->remove("a"));
  EXPECT_FALSE(store->remove("a"));
  ASSERT_TRUE(store->reload());
  EXPECT_EQ(store->keys(), std::vector<std::string>{"a"});
  store->clear();
  EXPECT_EQ(store->length(), 0u);
}

TEST(Store, InvalidFileFails) {
  testing::TempHome home;
  auto file = home.dir() / "store.json";
  std::ofstream(file) << "[1,2]";
  EXPECT_FALSE(JsonStore::open(file));
  std::ofstream(file) << "{broken";
  EXPECT_FALSE(JsonStore::open(file));
  std::ofstream(file) << "";
  EXPECT_TRUE(JsonStore::open(file));
}

TEST(Store, RegistrySharesOneStorePerNameAndRefusesPaths) {
  testing::TempHome home;
  StoreRegistry registry(home.dir());
  auto a = registry.get("store.json");
  auto b = registry.get("store.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_FALSE(registry.get("../store.json"));
  EXPECT_FALSE(registry.get("sub/store.json"));
  EXPECT_FALSE(registry.get(""));
  EXPECT_FALSE(registry.get(".."));
}

TEST(Store, ConcurrentWritersKeepEveryKey) {
  testing::TempHome home;
  auto store = *JsonStore::open(home.dir() / "store.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        store->set("k" + std::to_string(t) + "_" + std::to_string(i), i);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(store->length(), 800u);
}

}  // namespace
}  // namespace velmora::shell
