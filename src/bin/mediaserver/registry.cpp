#include "bin/mediaserver/registry.h"

#include <algorithm>

namespace velmora::mediaserver {

std::optional<std::pair<std::string, std::string>> split_stream_path(const std::string& path) {
  const auto slash = path.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
    return std::nullopt;
  }
  return std::pair{path.substr(0, slash), path.substr(slash + 1)};
}

bool StreamRegistry::claim(const std::string& path) {
  std::lock_guard lock(mutex_);
  return entries_.try_emplace(path).second;
}

void StreamRegistry::set_tracks(const std::string& path, std::vector<TrackView> tracks) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    return;
  }
  if (!found->second.tracks) {
    found->second.listed_at = Clock::now();
  }
  found->second.tracks = std::move(tracks);
}

void StreamRegistry::add_bytes(const std::string& path, std::uint64_t bytes) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end() || !found->second.tracks) {
    return;
  }
  Entry& entry = found->second;
  entry.total_bytes += bytes;
  const auto second =
      std::chrono::duration_cast<std::chrono::seconds>(now - entry.listed_at).count();
  if (second != entry.window_second) {
    entry.last_second_bytes = second == entry.window_second + 1 ? entry.window_bytes : 0;
    entry.window_second = second;
    entry.window_bytes = 0;
  }
  entry.window_bytes += bytes;
}

void StreamRegistry::release(const std::string& path) {
  std::lock_guard lock(mutex_);
  entries_.erase(path);
}

bool StreamRegistry::is_listed(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  return found != entries_.end() && found->second.tracks.has_value();
}

void StreamRegistry::add_player(const std::string& path, PlayerView player) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end() || !found->second.tracks) {
    return;
  }
  auto& players = found->second.players;
  auto same = std::find_if(players.begin(), players.end(),
                           [&](const PlayerView& p) { return p.identifier == player.identifier; });
  if (same == players.end()) {
    players.push_back(std::move(player));
  }
}

void StreamRegistry::remove_player(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  for (auto& [path, entry] : entries_) {
    std::erase_if(entry.players, [&](const PlayerView& p) { return p.identifier == identifier; });
  }
}

std::vector<StreamView> StreamRegistry::streams(Clock::time_point now) const {
  std::vector<StreamView> out;
  std::lock_guard lock(mutex_);
  for (const auto& [path, entry] : entries_) {
    if (!entry.tracks) {
      continue;
    }
    auto parts = split_stream_path(path);
    if (!parts) {
      continue;
    }
    StreamView view;
    view.app = parts->first;
    view.stream = parts->second;
    view.tracks = *entry.tracks;
    view.total_bytes = entry.total_bytes;
    const auto alive = std::chrono::duration_cast<std::chrono::seconds>(now - entry.listed_at);
    view.alive_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(alive.count(), 0));
    // The last whole second's bytes, while that second is the one just before now.
    if (entry.window_second >= 0 && alive.count() == entry.window_second + 1) {
      view.bytes_speed = static_cast<double>(entry.window_bytes);
    } else if (alive.count() == entry.window_second) {
      view.bytes_speed = static_cast<double>(entry.last_second_bytes);
    }
    view.players = entry.players;
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace velmora::mediaserver
