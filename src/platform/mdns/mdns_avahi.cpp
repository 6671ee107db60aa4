// The responder and browser on Avahi's client library: one threaded poll per object, whose thread
// runs every Avahi callback; callers talk to it under the poll's lock.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "logging/logging.h"
#include "platform/mdns/mdns.h"

namespace velmora::mdns {

namespace {

// Names reach Avahi without the trailing dot and the ".local" domain of a service type.
std::string without_trailing_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  return std::string(name);
}

std::string avahi_service_type(std::string_view type) {
  std::string bare = without_trailing_dot(type);
  constexpr std::string_view kLocal = ".local";
  if (bare.size() > kLocal.size() && bare.ends_with(kLocal)) {
    bare.resize(bare.size() - kLocal.size());
  }
  return bare;
}

constexpr auto kGoodbyeSettle = std::chrono::milliseconds(1100);

std::string error_text(int code) {
  return avahi_strerror(code);
}

// A threaded poll with a client on it; both freed together, the thread stopped first.
class Connection {
public:
  static std::expected<std::unique_ptr<Connection>, std::string> open() {
    std::unique_ptr<Connection> connection(new Connection());
    connection->poll_ = avahi_threaded_poll_new();
    if (connection->poll_ == nullptr) {
      return std::unexpected("cannot create the mDNS poll thread");
    }
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL a missing daemon fails here rather than later.
    connection->client_ = avahi_client_new(avahi_threaded_poll_get(connection->poll_),
                                           AvahiClientFlags(0), nullptr, nullptr, &error);
    if (connection->client_ == nullptr) {
      return std::unexpected(error_text(error));
    }
    if (avahi_threaded_poll_start(connection->poll_) < 0) {
      return std::unexpected("cannot start the mDNS poll thread");
    }
    connection->running_ = true;
    return connection;
  }

  ~Connection() { close(); }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  AvahiClient* client() const { return client_; }

  void lock() { avahi_threaded_poll_lock(poll_); }

  void unlock() { avahi_threaded_poll_unlock(poll_); }

  // Stops the thread, then frees the client with every group, browser and resolver on it.
  void close() {
    if (poll_ == nullptr) {
      return;
    }
    if (running_) {
      avahi_threaded_poll_stop(poll_);
      running_ = false;
    }
    if (client_ != nullptr) {
      avahi_client_free(client_);
      client_ = nullptr;
    }
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
  }

  bool is_open() const { return poll_ != nullptr; }

private:
  Connection() = default;

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool running_ = false;
};

class PollLock {
public:
  explicit PollLock(Connection& connection) : connection_(connection) { connection_.lock(); }

  ~PollLock() { connection_.unlock(); }

  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

private:
  Connection& connection_;
};

std::expected<AvahiAddress, std::string> to_avahi_address(const records::IpAddress& ip) {
  AvahiAddress address{};
  if (ip.is_v6) {
    address.proto = AVAHI_PROTO_INET6;
    std::memcpy(address.data.ipv6.address, ip.bytes.data(), 16);
  } else {
    address.proto = AVAHI_PROTO_INET;
    std::memcpy(&address.data.ipv4.address, ip.bytes.data(), 4);
  }
  return address;
}

// The state of one entry group, written by the poll thread, awaited by the caller.
struct GroupWatch {
  std::string full_name;
  std::mutex mutex;
  std::condition_variable changed;
  AvahiEntryGroupState state = AVAHI_ENTRY_GROUP_UNCOMMITED;
};

void on_group_state(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
  auto* watch = static_cast<GroupWatch*>(userdata);
  bool was_established = false;
  {
    std::lock_guard lock(watch->mutex);
    was_established = watch->state == AVAHI_ENTRY_GROUP_ESTABLISHED;
    watch->state = state;
  }
  watch->changed.notify_all();
  // A record keeps its name once published: a later collision is reported, never renamed.
  if (was_established && state == AVAHI_ENTRY_GROUP_COLLISION) {
    logging::get("velmoracast_desktop::mdns")
        ->warn("mDNS name collision for the published record {}; it keeps its name",
               watch->full_name);
  }
}

struct Published {
  AvahiEntryGroup* group = nullptr;
  std::unique_ptr<GroupWatch> watch;
};

class AvahiResponder final : public Responder {
public:
  explicit AvahiResponder(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  ~AvahiResponder() override { (void)shutdown(); }

  std::expected<void, std::string> register_service(const records::MdnsServiceInfo& info) override {
    std::lock_guard calls(calls_);
    if (!connection_->is_open()) {
      return std::unexpected("the mDNS responder is shut down");
    }
    auto watch = std::make_unique<GroupWatch>();
    watch->full_name = info.full_name;
    AvahiEntryGroup* group = nullptr;
    {
      PollLock lock(*connection_);
      group = avahi_entry_group_new(connection_->client(), on_group_state, watch.get());
      if (group == nullptr) {
        return std::unexpected(error_text(avahi_client_errno(connection_->client())));
      }
      if (auto added = fill_group(group, info); !added) {
        avahi_entry_group_free(group);
        return std::unexpected(added.error());
      }
    }
    // Probing takes about a second; a collision or failure ends the wait early.
    std::unique_lock wait(watch->mutex);
    const bool settled = watch->changed.wait_for(wait, std::chrono::seconds(15), [&] {
      return watch->state == AVAHI_ENTRY_GROUP_ESTABLISHED ||
             watch->state == AVAHI_ENTRY_GROUP_COLLISION ||
             watch->state == AVAHI_ENTRY_GROUP_FAILURE;
    });
    const AvahiEntryGroupState state = watch->state;
    wait.unlock();
    if (!settled || state != AVAHI_ENTRY_GROUP_ESTABLISHED) {
      PollLock lock(*connection_);
      const int code = avahi_client_errno(connection_->client());
      avahi_entry_group_free(group);
      if (!settled) {
        return std::unexpected("the mDNS names were not established in time");
      }
      if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        return std::unexpected(std::string(kNameTaken));
      }
      return std::unexpected(error_text(code));
    }
    // A record registered again under the same name replaces the older group.
    auto& slot = published_[info.full_name];
    if (slot.group != nullptr) {
      PollLock lock(*connection_);
      avahi_entry_group_free(slot.group);
    }
    slot = Published{group, std::move(watch)};
    return {};
  }

  std::expected<void, std::string> unregister(std::string_view full_name) override {
    std::lock_guard calls(calls_);
    if (!connection_->is_open()) {
      return std::unexpected("the mDNS responder is shut down");
    }
    auto found = published_.find(std::string(full_name));
    if (found == published_.end()) {
      return std::unexpected("no mDNS record named " + std::string(full_name));
    }
    {
      // Freeing the group withdraws its records, with their goodbye packets.
      PollLock lock(*connection_);
      avahi_entry_group_free(found->second.group);
    }
    published_.erase(found);
    // Peers keep a record for a second after its goodbye (RFC 6762, 10.1); answering after that
    // lets a record announced again right away show at them as gone, then back.
    std::this_thread::sleep_for(kGoodbyeSettle);
    return {};
  }

  std::expected<void, std::string> shutdown() override {
    std::lock_guard calls(calls_);
    if (!connection_->is_open()) {
      return std::unexpected("the mDNS responder is shut down");
    }
    connection_->close();
    published_.clear();
    return {};
  }

private:
  static std::expected<void, std::string> fill_group(AvahiEntryGroup* group,
                                                     const records::MdnsServiceInfo& info) {
    const std::string type = avahi_service_type(info.service_type);
    const std::string host = without_trailing_dot(info.host_name);
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : info.txt_properties) {
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }
    int code = avahi_entry_group_add_service_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), info.instance_name.c_str(),
        type.c_str(), nullptr, host.c_str(), info.port, txt);
    avahi_string_list_free(txt);
    if (code < 0) {
      return std::unexpected(error_text(code));
    }
    for (const auto& ip : info.addresses) {
      auto address = to_avahi_address(ip);
      // The daemon's own host record owns the reverse names of the machine's addresses.
      code = avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                           AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &*address);
      if (code < 0) {
        return std::unexpected(error_text(code));
      }
    }
    code = avahi_entry_group_commit(group);
    if (code < 0) {
      return std::unexpected(error_text(code));
    }
    return {};
  }

  std::mutex calls_;  // one request at a time; never taken on the poll thread
  std::unique_ptr<Connection> connection_;
  std::map<std::string, Published> published_;
};

// What a browse collects; written on the poll thread.
struct BrowseState {
  AvahiClient* client = nullptr;
  std::string type;
  std::mutex mutex;
  std::map<std::string, ResolvedService> found;
};

std::string with_trailing_dot(const char* name) {
  std::string text = name == nullptr ? "" : name;
  if (!text.empty() && text.back() != '.') {
    text += '.';
  }
  return text;
}

void on_resolved(AvahiServiceResolver* resolver,
                 AvahiIfIndex,
                 AvahiProtocol,
                 AvahiResolverEvent event,
                 const char* name,
                 const char* type,
                 const char* domain,
                 const char* host_name,
                 const AvahiAddress* address,
                 uint16_t port,
                 AvahiStringList* txt,
                 AvahiLookupResultFlags,
                 void* userdata) {
  auto* state = static_cast<BrowseState*>(userdata);
  if (event == AVAHI_RESOLVER_FOUND && address != nullptr && address->proto == AVAHI_PROTO_INET) {
    ResolvedService service;
    service.instance_name = name;
    service.service_type = std::string(type) + "." + with_trailing_dot(domain);
    service.full_name = service.instance_name + "." + service.service_type;
    service.host_name = with_trailing_dot(host_name);
    char text[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(text, sizeof text, address);
    service.address = text;
    service.port = port;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
      char* key = nullptr;
      char* value = nullptr;
      if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0) {
        service.txt[key] = value == nullptr ? "" : value;
        avahi_free(key);
        avahi_free(value);
      }
    }
    std::lock_guard lock(state->mutex);
    state->found.emplace(service.full_name, std::move(service));
  }
  avahi_service_resolver_free(resolver);
}

void on_browsed(AvahiServiceBrowser*,
                AvahiIfIndex interface,
                AvahiProtocol protocol,
                AvahiBrowserEvent event,
                const char* name,
                const char* type,
                const char* domain,
                AvahiLookupResultFlags,
                void* userdata) {
  auto* state = static_cast<BrowseState*>(userdata);
  if (event != AVAHI_BROWSER_NEW) {
    return;
  }
  // A resolver left running when the browse ends is freed with the client.
  avahi_service_resolver_new(state->client, interface, protocol, name, type, domain,
                             AVAHI_PROTO_INET, AvahiLookupFlags(0), on_resolved, state);
}

}  // namespace

std::expected<ResponderPtr, std::string> create_responder() {
  auto connection = Connection::open();
  if (!connection) {
    return std::unexpected(connection.error());
  }
  return std::make_shared<AvahiResponder>(std::move(*connection));
}

std::expected<std::vector<ResolvedService>, std::string> browse(std::string_view service_type,
                                                                std::chrono::milliseconds window) {
  auto connection = Connection::open();
  if (!connection) {
    return std::unexpected(connection.error());
  }
  BrowseState state;
  state.client = (*connection)->client();
  state.type = avahi_service_type(service_type);
  {
    PollLock lock(**connection);
    if (avahi_service_browser_new(state.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                  state.type.c_str(), nullptr, AvahiLookupFlags(0), on_browsed,
                                  &state) == nullptr) {
      return std::unexpected(error_text(avahi_client_errno(state.client)));
    }
  }
  std::this_thread::sleep_for(window);
  (*connection)->close();
  std::vector<ResolvedService> services;
  for (auto& [name, service] : state.found) {
    services.push_back(std::move(service));
  }
  return services;
}

}  // namespace velmora::mdns
