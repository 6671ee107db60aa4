// The web user interface's key-value store ("store.json" in the app-data folder): a JSON object
// kept in memory, written pretty on save. One object per file path, shared by every window.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/json/value.h"

namespace velmora::shell {

class JsonStore {
public:
  // Reads `file` if it exists; a missing file is an empty store, an unreadable or invalid one
  // fails with the reason. First removes the temporaries of saves killed before their rename.
  static std::expected<std::shared_ptr<JsonStore>, std::string> open(std::filesystem::path file);

  // All methods are thread-safe.
  std::optional<json::Value> get(const std::string& key) const;
  void set(const std::string& key, json::Value value);
  bool remove(const std::string& key);  // true when it was there
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
  json::Value entries() const;  // the whole object
  std::size_t length() const;
  void clear();
  // Writes the file (folders made as needed) atomically.
  std::expected<void, std::string> save() const;
  // Drops unsaved changes and reads the file again.
  std::expected<void, std::string> reload();

  const std::filesystem::path& file() const { return file_; }

private:
  explicit JsonStore(std::filesystem::path file) : file_(std::move(file)) {}

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  json::Value data_ = json::Value::object();
};

using JsonStorePtr = std::shared_ptr<JsonStore>;

// Stores by file, opened on first use, kept for the process (the store plugin's table).
class StoreRegistry {
public:
  explicit StoreRegistry(std::filesystem::path base_dir) : base_dir_(std::move(base_dir)) {}

  // `name` is a file name like "store.json" (no folders, no ".."); else fails.
  std::expected<JsonStorePtr, std::string> get(const std::string& name);

private:
  std::filesystem::path base_dir_;
  std::mutex mutex_;
  std::map<std::string, JsonStorePtr> stores_;
};

}  // namespace velmora::shell
