// One gst-rtsp-server serves both directions. Its mount points put a publisher's requests
// under "/record/<path>" and everybody else's under "/play/<path>", so each path has a RECORD
// factory (parsebin ! appsink per announced stream) and, once media flows, a PLAY factory
// (appsrc ! payloader per stream) whose players each get a pipeline of their own. Both
// pipelines run on the system clock with one base time, so a sample's running time means the
// same moment on both sides and needs no restamping.
#include "bin/mediaserver/rtsp_relay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <gst/app/app.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/sdp/gstsdpmessage.h>

#include "base/gst_ptr.h"
#include "logging/logging.h"

namespace velmora::mediaserver {

namespace {

// gst-rtsp-server's default pool of one thread lets a TCP publisher hold up the first player.
constexpr int kServerThreads = 8;
// Publishers are on this computer (TCP, or UDP over loopback): nothing arrives out of order, so
// the publisher's jitter buffer waits for nothing and adds no delay before the players.
constexpr guint kRecordLatencyMs = 0;
// A new player starts from the last key frame; a stream without key frames is cut here.
constexpr std::size_t kMaxCachedSamples = 600;
// A stream whose every announced track has not produced media by then is listed with those
// that have.
constexpr auto kListingGrace = std::chrono::seconds(2);
constexpr guint64 kPlayQueueBytes = 8u << 20;

// Data on a client: its number, the path it announced (it is a publisher then), whether the
// path became its own, and a player's path and session.
constexpr const char* kClientIdKey = "velmora-client-id";
constexpr const char* kPublisherKey = "velmora-publisher-path";
constexpr const char* kClaimedKey = "velmora-publisher-claimed";
constexpr const char* kImplKey = "velmora-relay-impl";
constexpr const char* kPlayerPathKey = "velmora-player-path";
constexpr const char* kPlayerIdKey = "velmora-player-id";

logging::LoggerPtr& relay_log() {
  static logging::LoggerPtr log = logging::get("MediaServer::rtsp");
  return log;
}

using base::GstCapsPtr;
using base::GstPtr;
using base::GstSamplePtr;

struct Endpoint {
  std::string ip;
  int port = -1;
};

Endpoint endpoint_of(GSocketAddress* address) {
  Endpoint out;
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) {
    return out;
  }
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  base::GCharPtr ip(g_inet_address_to_string(g_inet_socket_address_get_address(inet)));
  out.ip = ip ? ip.get() : "";
  out.port = g_inet_socket_address_get_port(inet);
  return out;
}

// The peer's and our own address of a client's connection.
std::pair<Endpoint, Endpoint> client_endpoints(GstRTSPClient* client) {
  GstRTSPConnection* conn = gst_rtsp_client_get_connection(client);
  if (conn == nullptr) {
    return {};
  }
  GSocket* socket = gst_rtsp_connection_get_read_socket(conn);
  if (socket == nullptr) {
    return {};
  }
  base::GObjectPtr<GSocketAddress> remote(g_socket_get_remote_address(socket, nullptr));
  base::GObjectPtr<GSocketAddress> local(g_socket_get_local_address(socket, nullptr));
  return {endpoint_of(remote.get()), endpoint_of(local.get())};
}

std::string request_path(const GstRTSPContext* ctx) {
  if (ctx == nullptr || ctx->uri == nullptr || ctx->uri->abspath == nullptr) {
    return {};
  }
  return stream_path_of(ctx->uri->abspath);
}

// What a player's pipeline puts behind the appsrc of a track, and how the API names the codec.
struct TrackForm {
  std::string payloader;
  TrackView view;
};

std::optional<TrackForm> track_form(const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) {
    return std::nullopt;
  }
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const std::string name = gst_structure_get_name(s);
  TrackForm form;
  if (name == "video/x-h264" || name == "video/x-h265") {
    const bool h264 = name == "video/x-h264";
    form.payloader = h264 ? "rtph264pay config-interval=-1 aggregate-mode=zero-latency"
                          : "rtph265pay config-interval=-1";
    form.view.kind = TrackKind::video;
    form.view.codec = h264 ? "H264" : "H265";
    gst_structure_get_int(s, "width", &form.view.width);
    gst_structure_get_int(s, "height", &form.view.height);
    return form;
  }
  form.view.kind = TrackKind::audio;
  int mpegversion = 0;
  gst_structure_get_int(s, "mpegversion", &mpegversion);
  if (name == "audio/mpeg" && (mpegversion == 4 || mpegversion == 2)) {
    form.payloader = "rtpmp4gpay";
    form.view.codec = "AAC";
  } else if (name == "audio/mpeg" && mpegversion == 1) {
    form.payloader = "rtpmpapay";
    form.view.codec = "MP3";
  } else if (name == "audio/x-opus") {
    form.payloader = "rtpopuspay";
    form.view.codec = "opus";
  } else if (name == "audio/x-alaw") {
    form.payloader = "rtppcmapay";
    form.view.codec = "PCMA";
  } else if (name == "audio/x-mulaw") {
    form.payloader = "rtppcmupay";
    form.view.codec = "PCMU";
  } else {
    return std::nullopt;
  }
  return form;
}

void use_system_clock(GstRTSPMedia* media) {
  GstPtr<GstClock> clock(gst_system_clock_obtain());
  gst_rtsp_media_set_clock(media, clock.get());
}

// The running time of a sample's timestamp in its own segment; NONE stays NONE.
GstClockTime running_time(const GstSegment* segment, GstClockTime ts) {
  if (!GST_CLOCK_TIME_IS_VALID(ts) || segment == nullptr || segment->format != GST_FORMAT_TIME) {
    return ts;
  }
  return gst_segment_to_running_time(segment, GST_FORMAT_TIME, ts);
}

// A DESCRIBE answer names our internal mount in Content-Base; players must send the path they
// asked for back, which the mount points map again.
void restore_content_base(GstRTSPMessage* message) {
  if (gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_RESPONSE) {
    return;
  }
  gchar* value = nullptr;
  if (gst_rtsp_message_get_header(message, GST_RTSP_HDR_CONTENT_BASE, &value, 0) != GST_RTSP_OK ||
      value == nullptr) {
    return;
  }
  std::string base = value;
  const auto scheme = base.find("://");
  const auto slash = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
  if (slash == std::string::npos || base.compare(slash, 6, "/play/") != 0) {
    return;
  }
  base.erase(slash, 5);
  gst_rtsp_message_remove_header(message, GST_RTSP_HDR_CONTENT_BASE, -1);
  gst_rtsp_message_add_header(message, GST_RTSP_HDR_CONTENT_BASE, base.c_str());
}

}  // namespace

std::string stream_path_of(const std::string& request_path) {
  const auto first = request_path.find_first_not_of('/');
  if (first == std::string::npos) {
    return {};
  }
  const auto last = request_path.find_last_not_of('/');
  return request_path.substr(first, last - first + 1);
}

bool may_publish(const std::string& peer_ip) {
  if (peer_ip == "::1") {
    return true;
  }
  std::string_view ip = peer_ip;
  if (ip.starts_with("::ffff:")) {
    ip.remove_prefix(7);
  }
  return ip.starts_with("127.");
}

// One published path: the publisher's tracks and the players' appsrcs they feed. Called from
// the publisher's streaming threads (samples), the players' streaming threads (need-data) and
// the server's client threads (outputs coming and going); one lock covers it all, and pushing
// into an appsrc never blocks (its queue leaks when full).
class PathRelay : public std::enable_shared_from_this<PathRelay> {
public:
  using Listed = std::function<void(PathRelay&)>;

  PathRelay(std::string path, std::size_t tracks, StreamRegistry& registry, Listed on_listed)
      : path_(std::move(path)), slots_(tracks), registry_(registry),
        on_listed_(std::move(on_listed)) {}

  const std::string& path() const { return path_; }

  GstClockTime base_time() const { return base_time_.load(); }

  void on_sample(std::size_t track, GstAppSink* sink, GstSamplePtr sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstCaps* caps = gst_sample_get_caps(sample.get());
    if (buffer == nullptr || caps == nullptr || track >= slots_.size()) {
      return;
    }
    base_time_.store(gst_element_get_base_time(GST_ELEMENT(sink)));
    // Restamped to running time, so the player's pipeline (same base time) reads it as is.
    base::GstBufferPtr copy(gst_buffer_copy(buffer));
    const GstSegment* segment = gst_sample_get_segment(sample.get());
    GST_BUFFER_PTS(copy.get()) = running_time(segment, GST_BUFFER_PTS(buffer));
    GST_BUFFER_DTS(copy.get()) = running_time(segment, GST_BUFFER_DTS(buffer));
    GstSamplePtr out(gst_sample_new(copy.get(), caps, nullptr, nullptr));

    bool now_listed = false;
    {
      std::lock_guard lock(mutex_);
      if (ended_) {
        return;
      }
      registry_.add_bytes(path_, gst_buffer_get_size(buffer));
      Slot& slot = slots_[track];
      if (!slot.caps || !gst_caps_is_equal(slot.caps.get(), caps)) {
        slot.caps.reset(gst_caps_ref(caps));
        slot.form = track_form(caps);
        if (!slot.form) {
          base::GCharPtr text(gst_caps_to_string(caps));
          relay_log()->warn("{}: track {} has media no player can take: {}", path_, track,
                            text.get());
        }
      }
      if (slot.form && slot.form->view.kind == TrackKind::video) {
        const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        if (key) {
          slot.cache.clear();
        }
        // A player's decoder starts at a key frame: nothing is kept before the first one.
        if ((key || !slot.cache.empty()) && slot.cache.size() < kMaxCachedSamples) {
          slot.cache.emplace_back(gst_sample_ref(out.get()));
        }
      }
      if (!first_media_) {
        first_media_ = std::chrono::steady_clock::now();
      }
      if (!listed_ && ready_to_list()) {
        listed_ = true;
        now_listed = true;
      }
      for (Output& output : outputs_) {
        if (output.track == track && output.started) {
          gst_app_src_push_sample(GST_APP_SRC(output.appsrc.get()), out.get());
        }
      }
    }
    if (now_listed) {
      registry_.set_tracks(path_, views());
      on_listed_(*this);
    }
  }

  // The tracks a player's pipeline carries, in order: (track index, form).
  std::vector<std::pair<std::size_t, TrackForm>> playable() const {
    std::vector<std::pair<std::size_t, TrackForm>> out;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].form) {
        out.emplace_back(i, *slots_[i].form);
      }
    }
    return out;
  }

  void add_output(std::size_t track, GstElement* appsrc) {
    std::lock_guard lock(mutex_);
    if (ended_) {
      gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
      return;
    }
    outputs_.push_back({GstPtr<GstElement>(GST_ELEMENT(gst_object_ref(appsrc))), track, false});
  }

  // The appsrc's task asks for data for the first time: from here on it takes every sample,
  // starting with the cached ones from the last key frame.
  void start_output(GstElement* appsrc) {
    std::lock_guard lock(mutex_);
    for (Output& output : outputs_) {
      if (output.appsrc.get() != appsrc || output.started) {
        continue;
      }
      output.started = true;
      if (output.track < slots_.size()) {
        for (const GstSamplePtr& cached : slots_[output.track].cache) {
          gst_app_src_push_sample(GST_APP_SRC(appsrc), cached.get());
        }
      }
    }
  }

  void remove_outputs(const std::vector<GstElement*>& appsrcs) {
    std::lock_guard lock(mutex_);
    std::erase_if(outputs_, [&](const Output& output) {
      return std::find(appsrcs.begin(), appsrcs.end(), output.appsrc.get()) != appsrcs.end();
    });
  }

  // The publisher left: players see the end of their streams.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (Output& output : outputs_) {
      gst_app_src_end_of_stream(GST_APP_SRC(output.appsrc.get()));
    }
    outputs_.clear();
    for (Slot& slot : slots_) {
      slot.cache.clear();
    }
  }

private:
  struct Slot {
    GstCapsPtr caps;
    std::optional<TrackForm> form;
    std::deque<GstSamplePtr> cache;
  };

  struct Output {
    GstPtr<GstElement> appsrc;
    std::size_t track;
    bool started;
  };

  bool ready_to_list() const {
    const bool all = std::all_of(slots_.begin(), slots_.end(),
                                 [](const Slot& slot) { return slot.caps != nullptr; });
    const bool any = std::any_of(slots_.begin(), slots_.end(),
                                 [](const Slot& slot) { return slot.form.has_value(); });
    return any && (all || std::chrono::steady_clock::now() - *first_media_ > kListingGrace);
  }

  std::vector<TrackView> views() const {
    std::vector<TrackView> out;
    std::lock_guard lock(mutex_);
    for (const Slot& slot : slots_) {
      if (slot.form) {
        out.push_back(slot.form->view);
      }
    }
    return out;
  }

  const std::string path_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<Output> outputs_;
  std::optional<std::chrono::steady_clock::time_point> first_media_;
  bool listed_ = false;
  bool ended_ = false;
  std::atomic<GstClockTime> base_time_{GST_CLOCK_TIME_NONE};
  StreamRegistry& registry_;
  Listed on_listed_;
};

using RelayPtr = std::shared_ptr<PathRelay>;

namespace {

// A factory of `launch` whose every media, on the system clock, `configure` prepares for the
// relay, which the factory keeps alive.
struct FactoryData {
  RelayPtr relay;
  void (*configure)(PathRelay&, GstRTSPMedia*);
};

GstRTSPMediaFactory* relay_factory(const std::string& launch,
                                   RelayPtr relay,
                                   void (*configure)(PathRelay&, GstRTSPMedia*)) {
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  g_signal_connect_data(
      factory, "media-configure",
      G_CALLBACK(+[](GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
        auto* factory_data = static_cast<FactoryData*>(data);
        use_system_clock(media);
        factory_data->configure(*factory_data->relay, media);
      }),
      new FactoryData{std::move(relay), configure},
      [](gpointer data, GClosure*) { delete static_cast<FactoryData*>(data); }, GConnectFlags{});
  return factory;
}

}  // namespace

std::string record_mount(guint client_id, const std::string& path) {
  return "/record/" + std::to_string(client_id) + "/" + path;
}

// An ANNOUNCE is about to look its mount up: gives it one (see RtspRelay::Impl).
void prepare_record(GstRTSPMountPoints* mounts, GstRTSPContext* ctx, const std::string& path);

}  // namespace velmora::mediaserver

// The mount points that split publishers from players by prefix.
G_BEGIN_DECLS
#define VELMORA_TYPE_RELAY_MOUNTS (velmora_relay_mounts_get_type())
G_DECLARE_FINAL_TYPE(
    VelmoraRelayMounts, velmora_relay_mounts, VELMORA, RELAY_MOUNTS, GstRTSPMountPoints)
G_END_DECLS

struct _VelmoraRelayMounts {
  GstRTSPMountPoints parent;
};

G_DEFINE_TYPE(VelmoraRelayMounts, velmora_relay_mounts, GST_TYPE_RTSP_MOUNT_POINTS)

// The mount path of a request: ANNOUNCE, DESCRIBE and the like ask the mount points, SETUP and
// the rest ask the client; both land here.
static gchar* velmora_relay_path(GstRTSPMountPoints* mounts, const GstRTSPUrl* url) {
  const std::string path = velmora::mediaserver::stream_path_of(url->abspath ? url->abspath : "");
  GstRTSPContext* ctx = gst_rtsp_context_get_current();
  if (ctx == nullptr || ctx->client == nullptr) {
    return g_strdup(("/play/" + path).c_str());
  }
  if (ctx->method == GST_RTSP_ANNOUNCE && mounts != nullptr) {
    velmora::mediaserver::prepare_record(mounts, ctx, path);
  }
  // Each publisher has a mount of its own, so a refused second one leaves the first alone.
  if (g_object_get_data(G_OBJECT(ctx->client), velmora::mediaserver::kPublisherKey) != nullptr) {
    const auto id = GPOINTER_TO_UINT(
        g_object_get_data(G_OBJECT(ctx->client), velmora::mediaserver::kClientIdKey));
    return g_strdup(velmora::mediaserver::record_mount(id, path).c_str());
  }
  return g_strdup(("/play/" + path).c_str());
}

static gchar* velmora_relay_mounts_make_path(GstRTSPMountPoints* mounts, const GstRTSPUrl* url) {
  return velmora_relay_path(mounts, url);
}

static void velmora_relay_mounts_class_init(VelmoraRelayMountsClass* klass) {
  GST_RTSP_MOUNT_POINTS_CLASS(klass)->make_path = velmora_relay_mounts_make_path;
}

static void velmora_relay_mounts_init(VelmoraRelayMounts* /*self*/) {
}

// The clients, for their own path making, and the server that makes them.
G_BEGIN_DECLS
#define VELMORA_TYPE_RELAY_CLIENT (velmora_relay_client_get_type())
G_DECLARE_FINAL_TYPE(VelmoraRelayClient, velmora_relay_client, VELMORA, RELAY_CLIENT, GstRTSPClient)
#define VELMORA_TYPE_RELAY_SERVER (velmora_relay_server_get_type())
G_DECLARE_FINAL_TYPE(VelmoraRelayServer, velmora_relay_server, VELMORA, RELAY_SERVER, GstRTSPServer)
G_END_DECLS

struct _VelmoraRelayClient {
  GstRTSPClient parent;
};

G_DEFINE_TYPE(VelmoraRelayClient, velmora_relay_client, GST_TYPE_RTSP_CLIENT)

static gchar* velmora_relay_client_make_path(GstRTSPClient* client, const GstRTSPUrl* url) {
  velmora::base::GstPtr<GstRTSPMountPoints> mounts(gst_rtsp_client_get_mount_points(client));
  return velmora_relay_path(mounts.get(), url);
}

static void velmora_relay_client_class_init(VelmoraRelayClientClass* klass) {
  GST_RTSP_CLIENT_CLASS(klass)->make_path_from_uri = velmora_relay_client_make_path;
}

static void velmora_relay_client_init(VelmoraRelayClient* /*self*/) {
}

struct _VelmoraRelayServer {
  GstRTSPServer parent;
};

G_DEFINE_TYPE(VelmoraRelayServer, velmora_relay_server, GST_TYPE_RTSP_SERVER)

// As the stock server makes its clients, with our client type.
static GstRTSPClient* velmora_relay_server_create_client(GstRTSPServer* server) {
  using velmora::base::GstPtr;
  auto* client = GST_RTSP_CLIENT(g_object_new(VELMORA_TYPE_RELAY_CLIENT, nullptr));
  GstPtr<GstRTSPSessionPool> sessions(gst_rtsp_server_get_session_pool(server));
  gst_rtsp_client_set_session_pool(client, sessions.get());
  gst_rtsp_client_set_content_length_limit(client,
                                           gst_rtsp_server_get_content_length_limit(server));
  GstPtr<GstRTSPMountPoints> mounts(gst_rtsp_server_get_mount_points(server));
  gst_rtsp_client_set_mount_points(client, mounts.get());
  GstPtr<GstRTSPAuth> auth(gst_rtsp_server_get_auth(server));
  gst_rtsp_client_set_auth(client, auth.get());
  GstPtr<GstRTSPThreadPool> threads(gst_rtsp_server_get_thread_pool(server));
  gst_rtsp_client_set_thread_pool(client, threads.get());
  return client;
}

static void velmora_relay_server_class_init(VelmoraRelayServerClass* klass) {
  GST_RTSP_SERVER_CLASS(klass)->create_client = velmora_relay_server_create_client;
}

static void velmora_relay_server_init(VelmoraRelayServer* /*self*/) {
}

namespace velmora::mediaserver {

struct RtspRelay::Impl {
  StreamRegistry& registry;
  GstPtr<GstRTSPServer> server{nullptr};
  GstPtr<GstRTSPMountPoints> mounts{nullptr};
  guint source_id = 0;
  guint expiry_id = 0;
  std::mutex mutex;
  std::map<std::string, RelayPtr> relays;
  // Announced, not yet checked: the client's own mount holds it meanwhile.
  std::map<GstRTSPClient*, RelayPtr> pending;
  std::atomic<guint> next_client{0};

  explicit Impl(StreamRegistry& r) : registry(r) {}

  // The published path a player's request path belongs to: the longest one it starts with.
  RelayPtr relay_for_request(const std::string& path) {
    std::lock_guard lock(mutex);
    RelayPtr best;
    for (const auto& [name, relay] : relays) {
      if ((path == name || path.starts_with(name + "/")) &&
          (!best || name.size() > best->path().size())) {
        best = relay;
      }
    }
    return best;
  }

  std::string mount_of(const char* side, const std::string& path) const {
    return std::string("/") + side + "/" + path;
  }

  // Before the ANNOUNCE's factory look-up: the client's own RECORD factory, one parsebin and
  // appsink per announced stream. Whether it may publish is decided after (on_announce).
  void prepare_record(GstRTSPClient* client, GstRTSPContext* ctx, const std::string& path) {
    if (g_object_get_data(G_OBJECT(client), kPublisherKey) != nullptr) {
      return;
    }
    guint8* body = nullptr;
    guint size = 0;
    gst_rtsp_message_get_body(ctx->request, &body, &size);
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    std::size_t medias = 0;
    if (body != nullptr && gst_sdp_message_parse_buffer(body, size, sdp) == GST_SDP_OK) {
      medias = gst_sdp_message_medias_len(sdp);
    }
    gst_sdp_message_free(sdp);
    if (medias == 0) {
      relay_log()->warn("ANNOUNCE {} without media", path);
      return;
    }
    g_object_set_data_full(G_OBJECT(client), kPublisherKey, g_strdup(path.c_str()), g_free);
    auto relay = std::make_shared<PathRelay>(path, medias, registry,
                                             [this](PathRelay& listed) { mount_play(listed); });
    std::string launch = "(";
    for (std::size_t i = 0; i < medias; ++i) {
      launch += " parsebin name=depay" + std::to_string(i) + " ! appsink name=relaysink" +
                std::to_string(i) + " sync=false async=false";
    }
    launch += " )";
    GstRTSPMediaFactory* factory = relay_factory(launch, relay, &Impl::record_media_configure);
    gst_rtsp_media_factory_set_transport_mode(factory, GST_RTSP_TRANSPORT_MODE_RECORD);
    gst_rtsp_media_factory_set_latency(factory, kRecordLatencyMs);
    gst_rtsp_mount_points_add_factory(mounts.get(), record_mount(client_id(client), path).c_str(),
                                      factory);
    std::lock_guard lock(mutex);
    pending[client] = relay;
  }

  static guint client_id(GstRTSPClient* client) {
    return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(client), kClientIdKey));
  }

  // The ANNOUNCE's checks: only this computer publishes, and one publisher per path.
  GstRTSPStatusCode on_announce(GstRTSPClient* client, GstRTSPContext* ctx) {
    const auto [peer, local] = client_endpoints(client);
    (void)local;
    const std::string path = request_path(ctx);
    RelayPtr relay;
    {
      std::lock_guard lock(mutex);
      if (auto found = pending.find(client); found != pending.end()) {
        relay = found->second;
        pending.erase(found);
      }
    }
    GstRTSPStatusCode refusal = GST_RTSP_STS_OK;
    if (!relay) {
      refusal = GST_RTSP_STS_BAD_REQUEST;
    } else if (!may_publish(peer.ip)) {
      relay_log()->warn("refused publisher {}:{} for {}: only this computer may publish", peer.ip,
                        peer.port, path);
      refusal = GST_RTSP_STS_FORBIDDEN;
    } else if (!split_stream_path(path)) {
      relay_log()->warn("refused publisher {}:{}: path {} is not app/stream", peer.ip, peer.port,
                        path);
      refusal = GST_RTSP_STS_NOT_FOUND;
    } else if (!registry.claim(path)) {
      relay_log()->warn("refused publisher {}:{} for {}: the path has a publisher", peer.ip,
                        peer.port, path);
      refusal = GST_RTSP_STS_NOT_ACCEPTABLE;
    }
    if (refusal != GST_RTSP_STS_OK) {
      if (relay) {
        gst_rtsp_mount_points_remove_factory(mounts.get(),
                                             record_mount(client_id(client), path).c_str());
      }
      return refusal;
    }
    {
      std::lock_guard lock(mutex);
      relays[path] = relay;
    }
    g_object_set_data(G_OBJECT(client), kClaimedKey, GUINT_TO_POINTER(1));
    relay_log()->info("publisher {}:{} announced {}", peer.ip, peer.port, path);
    return GST_RTSP_STS_OK;
  }

  static void record_media_configure(PathRelay& relay, GstRTSPMedia* media) {
    GstPtr<GstElement> element(gst_rtsp_media_get_element(media));
    for (std::size_t i = 0;; ++i) {
      GstPtr<GstElement> sink(
          gst_bin_get_by_name(GST_BIN(element.get()), ("relaysink" + std::to_string(i)).c_str()));
      if (!sink) {
        break;
      }

      struct SinkContext {
        std::weak_ptr<PathRelay> relay;
        std::size_t track;
      };

      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        auto* context = static_cast<SinkContext*>(data);
        GstSamplePtr sample(gst_app_sink_pull_sample(appsink));
        if (auto relay = context->relay.lock(); relay && sample) {
          relay->on_sample(context->track, appsink, std::move(sample));
        }
        return GST_FLOW_OK;
      };
      gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                                 new SinkContext{relay.weak_from_this(), i},
                                 [](gpointer p) { delete static_cast<SinkContext*>(p); });
    }
  }

  // The first media: players may now DESCRIBE the path.
  void mount_play(PathRelay& relay) {
    std::string launch = "(";
    int index = 0;
    for (const auto& [track, form] : relay.playable()) {
      launch += " appsrc name=relaysrc" + std::to_string(track) +
                " is-live=true format=time do-timestamp=false max-bytes=" +
                std::to_string(kPlayQueueBytes) + " leaky-type=downstream ! " + form.payloader +
                " name=pay" + std::to_string(index) + " pt=" + std::to_string(96 + index);
      ++index;
    }
    launch += " )";
    // Under the lock that the publisher's release takes, so a publisher that just left never
    // gets its players' mount back.
    std::lock_guard lock(mutex);
    auto found = relays.find(relay.path());
    if (found == relays.end() || found->second.get() != &relay) {
      return;
    }
    GstRTSPMediaFactory* factory =
        relay_factory(launch, found->second, &Impl::play_media_configure);
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    gst_rtsp_mount_points_add_factory(mounts.get(), mount_of("play", relay.path()).c_str(),
                                      factory);
    relay_log()->info("stream {} is online", relay.path());
  }

  static void play_media_configure(PathRelay& relay, GstRTSPMedia* media) {
    GstPtr<GstElement> element(gst_rtsp_media_get_element(media));
    GstPtr<GstObject> pipeline(gst_object_get_parent(GST_OBJECT(element.get())));
    if (pipeline && GST_IS_ELEMENT(pipeline.get())) {
      // The publisher's base time: running times then mean the same moment on both sides.
      gst_element_set_start_time(GST_ELEMENT(pipeline.get()), GST_CLOCK_TIME_NONE);
      gst_element_set_base_time(GST_ELEMENT(pipeline.get()), relay.base_time());
    }
    std::vector<GstElement*> sources;
    for (const auto& [track, form] : relay.playable()) {
      GstPtr<GstElement> appsrc(gst_bin_get_by_name(GST_BIN(element.get()),
                                                    ("relaysrc" + std::to_string(track)).c_str()));
      if (!appsrc) {
        continue;
      }
      relay.add_output(track, appsrc.get());
      sources.push_back(appsrc.get());

      struct SourceContext {
        std::weak_ptr<PathRelay> relay;
      };

      GstAppSrcCallbacks callbacks{};
      callbacks.need_data = [](GstAppSrc* src, guint, gpointer data) {
        if (auto relay = static_cast<SourceContext*>(data)->relay.lock()) {
          relay->start_output(GST_ELEMENT(src));
        }
      };
      gst_app_src_set_callbacks(GST_APP_SRC(appsrc.get()), &callbacks,
                                new SourceContext{relay.weak_from_this()},
                                [](gpointer p) { delete static_cast<SourceContext*>(p); });
    }

    struct MediaContext {
      std::weak_ptr<PathRelay> relay;
      std::vector<GstElement*> sources;
    };

    auto* context = new MediaContext{relay.weak_from_this(), std::move(sources)};
    // The elements stay alive as long as the media; their outputs go with its unprepare.
    g_signal_connect_data(
        media, "unprepared", G_CALLBACK(+[](GstRTSPMedia*, gpointer data) {
          auto* ctx = static_cast<MediaContext*>(data);
          if (auto relay = ctx->relay.lock()) {
            relay->remove_outputs(ctx->sources);
          }
        }),
        context, [](gpointer data, GClosure*) { delete static_cast<MediaContext*>(data); },
        GConnectFlags{});
  }

  // The publisher's connection ended or it tore down: the path goes, players get their EOS.
  void release_publisher(GstRTSPClient* client) {
    auto* path_text = static_cast<const char*>(g_object_get_data(G_OBJECT(client), kPublisherKey));
    if (path_text == nullptr) {
      return;
    }
    const std::string path = path_text;
    const bool claimed = g_object_get_data(G_OBJECT(client), kClaimedKey) != nullptr;
    gst_rtsp_mount_points_remove_factory(mounts.get(),
                                         record_mount(client_id(client), path).c_str());
    RelayPtr relay;
    {
      std::lock_guard lock(mutex);
      pending.erase(client);
      if (auto found = relays.find(path); claimed && found != relays.end()) {
        relay = found->second;
        relays.erase(found);
        gst_rtsp_mount_points_remove_factory(mounts.get(), mount_of("play", path).c_str());
      }
    }
    g_object_set_data(G_OBJECT(client), kPublisherKey, nullptr);
    g_object_set_data(G_OBJECT(client), kClaimedKey, nullptr);
    if (!relay) {
      return;
    }
    registry.release(path);
    relay->end();
    relay_log()->info("publisher of {} left", path);
  }

  GstRTSPStatusCode on_describe(GstRTSPContext* ctx) {
    const std::string path = request_path(ctx);
    if (!registry.is_listed(path)) {
      relay_log()->info("DESCRIBE {}: not published", path);
      return GST_RTSP_STS_NOT_FOUND;
    }
    return GST_RTSP_STS_OK;
  }

  void on_player_setup(GstRTSPClient* client, GstRTSPContext* ctx) {
    if (g_object_get_data(G_OBJECT(client), kPublisherKey) != nullptr || ctx->session == nullptr) {
      return;
    }
    RelayPtr relay = relay_for_request(request_path(ctx));
    if (!relay) {
      return;
    }
    const auto [peer, local] = client_endpoints(client);
    const std::string id = gst_rtsp_session_get_sessionid(ctx->session);
    if (g_object_get_data(G_OBJECT(client), kPlayerIdKey) == nullptr) {
      relay_log()->info("player {}:{} set up {}", peer.ip, peer.port, relay->path());
    }
    g_object_set_data_full(G_OBJECT(client), kPlayerPathKey, g_strdup(relay->path().c_str()),
                           g_free);
    g_object_set_data_full(G_OBJECT(client), kPlayerIdKey, g_strdup(id.c_str()), g_free);
    registry.add_player(relay->path(), {id, peer.ip, peer.port, local.ip, local.port});
  }

  void release_player(GstRTSPClient* client) {
    auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(client), kPlayerPathKey));
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(client), kPlayerIdKey));
    if (path == nullptr || id == nullptr) {
      return;
    }
    registry.remove_player(id);
    relay_log()->info("player {} left {}", id, path);
    g_object_set_data(G_OBJECT(client), kPlayerPathKey, nullptr);
    g_object_set_data(G_OBJECT(client), kPlayerIdKey, nullptr);
  }

  // Only a publisher whose ANNOUNCE was taken may RECORD.
  static GstRTSPStatusCode on_record(GstRTSPClient* client) {
    const auto [peer, local] = client_endpoints(client);
    (void)local;
    if (!may_publish(peer.ip)) {
      return GST_RTSP_STS_FORBIDDEN;
    }
    if (g_object_get_data(G_OBJECT(client), kClaimedKey) == nullptr) {
      return GST_RTSP_STS_METHOD_NOT_VALID_IN_THIS_STATE;
    }
    return GST_RTSP_STS_OK;
  }

  static void client_connected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_object_set_data(G_OBJECT(client), kClientIdKey, GUINT_TO_POINTER(++self->next_client));
    g_signal_connect(client, "pre-announce-request",
                     G_CALLBACK(+[](GstRTSPClient* c, GstRTSPContext* ctx, gpointer d) {
                       return static_cast<Impl*>(d)->on_announce(c, ctx);
                     }),
                     self);
    g_signal_connect(
        client, "pre-record-request",
        G_CALLBACK(+[](GstRTSPClient* c, GstRTSPContext*, gpointer) { return on_record(c); }),
        self);
    g_signal_connect(client, "pre-describe-request",
                     G_CALLBACK(+[](GstRTSPClient*, GstRTSPContext* ctx, gpointer d) {
                       return static_cast<Impl*>(d)->on_describe(ctx);
                     }),
                     self);
    g_signal_connect(client, "setup-request",
                     G_CALLBACK(+[](GstRTSPClient* c, GstRTSPContext* ctx, gpointer d) {
                       static_cast<Impl*>(d)->on_player_setup(c, ctx);
                     }),
                     self);
    g_signal_connect(client, "teardown-request",
                     G_CALLBACK(+[](GstRTSPClient* c, GstRTSPContext*, gpointer d) {
                       static_cast<Impl*>(d)->release_player(c);
                       static_cast<Impl*>(d)->release_publisher(c);
                     }),
                     self);
    g_signal_connect(client, "send-message",
                     G_CALLBACK(+[](GstRTSPClient*, GstRTSPContext*, GstRTSPMessage* message,
                                    gpointer) { restore_content_base(message); }),
                     nullptr);
    g_signal_connect(client, "closed", G_CALLBACK(+[](GstRTSPClient* c, gpointer d) {
                       static_cast<Impl*>(d)->release_player(c);
                       static_cast<Impl*>(d)->release_publisher(c);
                     }),
                     self);
  }
};

void prepare_record(GstRTSPMountPoints* mounts, GstRTSPContext* ctx, const std::string& path) {
  auto* impl = static_cast<RtspRelay::Impl*>(g_object_get_data(G_OBJECT(mounts), kImplKey));
  if (impl != nullptr) {
    impl->prepare_record(ctx->client, ctx, path);
  }
}

RtspRelay::RtspRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
}

RtspRelay::~RtspRelay() {
  if (!impl_) {
    return;
  }
  if (impl_->expiry_id != 0) {
    g_source_remove(impl_->expiry_id);
  }
  if (impl_->source_id != 0) {
    g_source_remove(impl_->source_id);
  }
  // Clients live on the server's pool threads: closed here, their "closed" handlers run while
  // this relay and the registry they touch still exist, and the pool's threads are then joined.
  GList* kept = gst_rtsp_server_client_filter(
      impl_->server.get(),
      +[](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
  g_list_free_full(kept, g_object_unref);
  gst_rtsp_thread_pool_cleanup();
}

std::expected<std::unique_ptr<RtspRelay>, std::string> RtspRelay::start(std::uint16_t port,
                                                                        StreamRegistry& registry) {
  auto impl = std::make_unique<Impl>(registry);
  impl->server.reset(GST_RTSP_SERVER(g_object_new(VELMORA_TYPE_RELAY_SERVER, nullptr)));
  impl->mounts.reset(GST_RTSP_MOUNT_POINTS(g_object_new(VELMORA_TYPE_RELAY_MOUNTS, nullptr)));
  g_object_set_data(G_OBJECT(impl->mounts.get()), kImplKey, impl.get());
  gst_rtsp_server_set_mount_points(impl->server.get(), impl->mounts.get());
  gst_rtsp_server_set_address(impl->server.get(), "0.0.0.0");
  gst_rtsp_server_set_service(impl->server.get(), std::to_string(port).c_str());
  GstPtr<GstRTSPThreadPool> pool(gst_rtsp_server_get_thread_pool(impl->server.get()));
  gst_rtsp_thread_pool_set_max_threads(pool.get(), kServerThreads);
  g_signal_connect(impl->server.get(), "client-connected", G_CALLBACK(&Impl::client_connected),
                   impl.get());
  GError* error = nullptr;
  GSource* source = gst_rtsp_server_create_source(impl->server.get(), nullptr, &error);
  if (source == nullptr) {
    std::string text = "RTSP listener on port " + std::to_string(port) + ": " +
                       (error != nullptr ? error->message : "cannot listen");
    if (error != nullptr) {
      g_error_free(error);
    }
    return std::unexpected(text);
  }
  impl->source_id = g_source_attach(source, nullptr);
  g_source_unref(source);
  // A player that vanished without closing (a television switched off) times its session out;
  // the pool only drops expired sessions when told.
  GstPtr<GstRTSPSessionPool> sessions(gst_rtsp_server_get_session_pool(impl->server.get()));
  base::GSourcePtr expiry(gst_rtsp_session_pool_create_watch(sessions.get()));
  // The watch calls a GstRTSPSessionPoolFunc through the GSourceFunc slot.
  GstRTSPSessionPoolFunc expire = [](GstRTSPSessionPool* pool, gpointer) -> gboolean {
    gst_rtsp_session_pool_cleanup(pool);
    return TRUE;
  };
  g_source_set_callback(expiry.get(), G_SOURCE_FUNC(expire), nullptr, nullptr);
  impl->expiry_id = g_source_attach(expiry.get(), nullptr);
  g_signal_connect(sessions.get(), "session-removed",
                   G_CALLBACK(+[](GstRTSPSessionPool*, GstRTSPSession* session, gpointer data) {
                     const std::string id = gst_rtsp_session_get_sessionid(session);
                     relay_log()->info("session {} ended", id);
                     static_cast<Impl*>(data)->registry.remove_player(id);
                   }),
                   impl.get());
  return std::unique_ptr<RtspRelay>(new RtspRelay(std::move(impl)));
}

}  // namespace velmora::mediaserver
