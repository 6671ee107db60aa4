// The key-value store file: an in-memory object behind a mutex, saved pretty and atomically.
#include "platform/shell/store.h"

#include <system_error>

#include "platform/shell/detail/json_text.h"
#include "records/app_paths.h"

namespace velmora::shell {

namespace {

std::expected<json::Value, std::string> read_object(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    return json::Value::object();
  }
  auto text = paths::read_file(file);
  if (!text) {
    return std::unexpected(text.error());
  }
  if (text->empty()) {
    return json::Value::object();
  }
  auto value = detail::parse_json(*text);
  if (!value || !value->is_object()) {
    return std::unexpected("store file " + file.string() + " does not hold a JSON object");
  }
  return std::move(*value);
}

}  // namespace

std::expected<std::shared_ptr<JsonStore>, std::string> JsonStore::open(std::filesystem::path file) {
  std::shared_ptr<JsonStore> store(new JsonStore(std::move(file)));
  // A save killed before its rename left its temporary behind; nothing else would remove it.
  paths::remove_stale_atomic_temporaries(store->file_);
  auto data = read_object(store->file_);
  if (!data) {
    return std::unexpected(data.error());
  }
  store->data_ = std::move(*data);
  return store;
}

std::optional<json::Value> JsonStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) {
    return std::nullopt;
  }
  return *it;
}

void JsonStore::set(const std::string& key, json::Value value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
}

bool JsonStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  return data_.erase(key) > 0;
}

bool JsonStore::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

std::vector<std::string> JsonStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& item : data_.items()) {
    out.push_back(item.key());
  }
  return out;
}

json::Value JsonStore::entries() const {
  std::lock_guard lock(mutex_);
  return data_;
}

std::size_t JsonStore::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

void JsonStore::clear() {
  std::lock_guard lock(mutex_);
  data_ = json::Value::object();
}

std::expected<void, std::string> JsonStore::save() const {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = detail::to_pretty(data_);
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) {
    return std::unexpected("cannot create " + file_.parent_path().string() + ": " + ec.message());
  }
  // Device passwords ("webdav_history") live here: readable by this user alone.
  return paths::write_file_atomic(file_, text, paths::FileAccess::owner_only);
}

std::expected<void, std::string> JsonStore::reload() {
  auto data = read_object(file_);
  if (!data) {
    return std::unexpected(data.error());
  }
  std::lock_guard lock(mutex_);
  data_ = std::move(*data);
  return {};
}

std::expected<JsonStorePtr, std::string> StoreRegistry::get(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::unexpected("invalid store path: " + name);
  }
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(name); it != stores_.end()) {
    return it->second;
  }
  auto store = JsonStore::open(base_dir_ / name);
  if (!store) {
    return std::unexpected(store.error());
  }
  stores_.emplace(name, *store);
  return *store;
}

}  // namespace velmora::shell
