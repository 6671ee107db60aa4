// The renderer speaks for the instance: each SOAP action becomes a command to the program and
// its answer, and each report the poll brings becomes LastChange events for the subscribers.
#include "platform/ambrelink/detail/renderer.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/random.h>

#include "platform/ambrelink/detail/http_io.h"
#include "platform/ambrelink/detail/library_state.h"
#include "platform/ambrelink/detail/scpd.h"

namespace ambrelink {

namespace {

using records::CommandKind;
using Clock = std::chrono::steady_clock;
using Vars = std::map<std::string, std::string>;

constexpr auto kReadDeadline = std::chrono::seconds(10);
constexpr auto kNotifyDeadline = std::chrono::seconds(5);
// A control point that has not yet read the SUBSCRIBE answer does not know the SID, and GUPnP
// then accepts the initial event and drops it; the hold gives the answer time to arrive.
constexpr auto kInitialEventHold = std::chrono::milliseconds(200);
constexpr int kDefaultSubscriptionSeconds = 1800;
constexpr char kRendererPrefix[] = "/dlna/renderers/";
constexpr char kXmlType[] = "text/xml; charset=\"utf-8\"";
constexpr char kServer[] = "Linux/6 UPnP/1.0 Ambrelink/1.0";

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < raw.size()) {
    ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string random_uuid() {
  std::string hex = random_hex(16);
  hex[12] = '4';
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

struct Fault {
  int code;
  std::string description;
};

using ActionArgs = renderer_detail::SoapArgs;
using ActionOut = std::vector<std::pair<std::string, std::string>>;
using ActionResult = std::expected<ActionOut, Fault>;

http::Response xml_response(std::string body, unsigned status = 200, std::string reason = "OK") {
  http::Response response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = {{"Content-Type", kXmlType}, {"Server", kServer}, {"EXT", ""}};
  response.body = std::move(body);
  return response;
}

http::Response plain_status(unsigned status, std::string reason) {
  http::Response response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = {{"Server", kServer}};
  return response;
}

http::Response soap_fault(const Fault& fault) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
      std::to_string(fault.code) + "</errorCode><errorDescription>" + escape(fault.description) +
      "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
  return xml_response(std::move(body), 500, "Internal Server Error");
}

http::Response
soap_answer(const ServiceInfo& service, std::string_view action, const ActionOut& out) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                     "<u:";
  body.append(action).append("Response xmlns:u=\"").append(service.type).append("\">");
  for (const auto& [name, value] : out) {
    body.append("<").append(name).append(">").append(escape(value));
    body.append("</").append(name).append(">");
  }
  body.append("</u:").append(action).append("Response></s:Body></s:Envelope>");
  return xml_response(std::move(body));
}

Fault fault_for(std::int32_t code) {
  switch (code) {
  case -1:
    return {402, "Invalid Args"};
  case -2:
    return {701, "Transition not available"};
  case -3:
    return {718, "Invalid InstanceID"};
  default:
    return {501, "Action Failed"};
  }
}

std::string transport_state(const Playback& playback, bool has_uri) {
  if (playback.token == 0) {
    return has_uri ? "STOPPED" : "NO_MEDIA_PRESENT";
  }
  switch (playback.state) {
  case 1:
  case 2:
  case 5:
    return "TRANSITIONING";
  case 3:
    return "PLAYING";
  case 4:
    return "PAUSED_PLAYBACK";
  default:
    return "STOPPED";
  }
}

struct CallbackUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path = "/";
};

// "<http://host:port/path>" lists; only plain IPv4 HTTP addresses are used.
std::vector<CallbackUrl> parse_callbacks(std::string_view header) {
  std::vector<CallbackUrl> out;
  while (true) {
    std::size_t open = header.find('<');
    std::size_t close = header.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      return out;
    }
    std::string_view url = header.substr(open + 1, close - open - 1);
    header.remove_prefix(close + 1);
    if (!url.starts_with("http://")) {
      continue;
    }
    url.remove_prefix(7);
    CallbackUrl parsed;
    std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos) {
      parsed.path = std::string(url.substr(slash));
    }
    std::size_t colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      std::string_view digits = authority.substr(colon + 1);
      unsigned port = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
        continue;
      }
      parsed.port = static_cast<std::uint16_t>(port);
    }
    out.push_back(std::move(parsed));
  }
}

struct Subscription {
  const ServiceInfo* service = nullptr;
  std::vector<CallbackUrl> callbacks;
  std::uint32_t next_seq = 0;
  Clock::time_point expires;
};

struct Notification {
  std::vector<CallbackUrl> callbacks;
  std::string sid;
  std::uint32_t seq = 0;
  std::string body;
  Clock::time_point not_before;
};

class RendererImpl final : public Renderer {
public:
  explicit RendererImpl(Instance& instance) : instance_(instance), segment_(random_hex(16)) {}

  ~RendererImpl() override { stop(); }

  std::expected<void, std::string> listen() {
    auto listener = http::Listener::bind(instance_.config().bind, instance_.config().port);
    if (!listener) {
      return std::unexpected(listener.error());
    }
    listener_ = std::move(*listener);
    port_ = listener_->port();
    notifier_ = std::thread([this] { notify_loop(); });
    // Only now: the description names the port, and events need the notifier.
    listener_->serve([this](int fd, const std::atomic<bool>& stop) { serve(fd, stop); });
    return {};
  }

  void stop() override {
    if (listener_) {
      listener_->stop();
      listener_.reset();
    }
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    delivering_stop_ = true;  // a slow subscriber must not hold the stop up
    queued_.notify_all();
    if (notifier_.joinable()) {
      notifier_.join();
    }
  }

  const std::string& segment() const override { return segment_; }

  std::uint16_t port() const override { return port_; }

  void playback_changed(const Playback& playback) override {
    std::lock_guard lock(mutex_);
    volume_ = playback.volume;
    muted_ = playback.muted;
    publish_changes_locked(playback);
  }

private:
  void serve(int fd, const std::atomic<bool>& stop) {
    auto request = http::read_request(fd, stop, kReadDeadline);
    if (!request) {
      return;
    }
    if (auto fault = take_http_fault(request->method, request->target)) {
      misbehave(fd, stop, *fault);
      return;
    }
    std::optional<std::string> initial_for;
    http::Response response = handle(*request, initial_for);
    http::write_all(fd, http::serialize(response), kReadDeadline);
    if (initial_for) {
      send_initial_event(*initial_for);
    }
  }

  // What a test asked the renderer to do wrong with this request.
  static void misbehave(int fd, const std::atomic<bool>& stop, const HttpFault& fault) {
    if (fault.mode == "status") {
      http::write_all(fd, http::serialize(plain_status(fault.status, "Injected")), kReadDeadline);
    } else if (fault.mode == "garbage") {
      http::write_all(fd, "not an answer\r\n\r\n", kReadDeadline);
    } else if (fault.mode == "silent") {
      auto until = Clock::now() + std::chrono::milliseconds(fault.hold_ms);
      while (!stop && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  http::Response handle(const http::Request& request, std::optional<std::string>& new_sid) {
    if (request.target == "/" && request.method == "GET") {
      return xml_response(description());
    }
    std::string prefix = std::string(kRendererPrefix) + segment_ + "/";
    if (!request.target.starts_with(prefix)) {
      return plain_status(404, "Not Found");
    }
    std::string_view tail = std::string_view(request.target).substr(prefix.size());
    if (tail == "description.xml" && request.method == "GET") {
      return xml_response(description());
    }
    for (const ServiceInfo& service : services()) {
      std::string base = std::string(service.name) + "/";
      if (!tail.starts_with(base)) {
        continue;
      }
      std::string_view leaf = tail.substr(base.size());
      if (leaf == "scpd.xml" && request.method == "GET") {
        return xml_response(scpd_document(service));
      }
      if (leaf == "control" && request.method == "POST") {
        return control(service, request);
      }
      if (leaf == "event" && request.method == "SUBSCRIBE") {
        return subscribe(service, request, new_sid);
      }
      if (leaf == "event" && request.method == "UNSUBSCRIBE") {
        return unsubscribe(request);
      }
      if (leaf == "scpd.xml" || leaf == "control" || leaf == "event") {
        return plain_status(405, "Method Not Allowed");
      }
    }
    return plain_status(404, "Not Found");
  }

  std::string description() const {
    const InstanceConfig& config = instance_.config();
    std::string base = std::string(kRendererPrefix) + segment_ + "/";
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
        "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\"><specVersion><major>1</major>"
        "<minor>0</minor></specVersion><URLBase>http://" +
        config.bind + ":" + std::to_string(port_) +
        "/</URLBase><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
        "<friendlyName>" +
        escape(config.name) +
        "</friendlyName><manufacturer>Ambrelink</manufacturer><modelName>Ambrelink Renderer"
        "</modelName><modelNumber>1</modelNumber><UDN>uuid:" +
        escape(config.identity) + "</UDN><dlna:X_DLNADOC>DMR-1.50</dlna:X_DLNADOC><serviceList>";
    for (const ServiceInfo& service : services()) {
      out.append("<service><serviceType>").append(service.type);
      out.append("</serviceType><serviceId>").append(service.id);
      out.append("</serviceId><SCPDURL>").append(base).append(service.name);
      out.append("/scpd.xml</SCPDURL><controlURL>").append(base).append(service.name);
      out.append("/control</controlURL><eventSubURL>").append(base).append(service.name);
      out.append("/event</eventSubURL></service>");
    }
    out.append("</serviceList><presentationURL>").append(base).append("</presentationURL>");
    out.append("</device></root>");
    return out;
  }

  http::Response control(const ServiceInfo& service, const http::Request& request) {
    std::optional<renderer_detail::SoapCall> call = renderer_detail::parse_soap_call(request.body);
    if (!call) {
      return soap_fault({401, "Invalid Action"});
    }
    const std::string& action = call->action;
    const ActionArgs& args = call->args;
    const ActionInfo* info = find_action(service, action);
    if (info == nullptr) {
      return soap_fault({401, "Invalid Action"});
    }
    for (const ArgumentInfo& argument : info->arguments) {
      if (argument.in && !args.contains(argument.name)) {
        return soap_fault({402, "Invalid Args"});
      }
    }
    if (auto id = args.find("InstanceID"); id != args.end() && id->second != "0") {
      return soap_fault({718, "Invalid InstanceID"});
    }
    ActionResult result = run_action(service, action, args);
    if (!result) {
      return soap_fault(result.error());
    }
    return soap_answer(service, action, *result);
  }

  ActionResult
  run_action(const ServiceInfo& service, std::string_view action, const ActionArgs& args) {
    if (service.name == std::string_view("AVTransport")) {
      return transport_action(action, args);
    }
    if (service.name == std::string_view("RenderingControl")) {
      return rendering_action(action, args);
    }
    return connection_action(action, args);
  }

  ActionResult command_answer(const Command& command) {
    std::int32_t code = instance_.run_command(command);
    if (code != 0) {
      return std::unexpected(fault_for(code));
    }
    return ActionOut{};
  }

  ActionResult transport_action(std::string_view action, const ActionArgs& args) {
    Playback playback = instance_.playback();
    Command command;
    command.token = playback.token;
    if (action == "SetAVTransportURI") {
      const std::string& uri = args.find("CurrentURI")->second;
      if (uri.empty()) {
        return std::unexpected(Fault{402, "Invalid Args"});
      }
      const std::string& didl = args.find("CurrentURIMetaData")->second;
      std::uint32_t kind = 2;
      std::string metadata = renderer_detail::didl_metadata_json(didl, &kind);
      command.kind = CommandKind::open_url;
      command.token = instance_.next_token();
      command.url = uri;
      command.media_kind = kind;
      std::int32_t code = instance_.run_command(command);
      if (code != 0) {
        return std::unexpected(code == -7 ? Fault{716, "Resource not found"} : fault_for(code));
      }
      {
        std::lock_guard lock(mutex_);
        uri_ = uri;
        uri_metadata_ = didl;
      }
      instance_.publish_metadata(std::move(metadata));
      publish_changes(instance_.playback());
      return ActionOut{};
    }
    if (action == "Play" && playback.source == 1 && playback.state == 7) {
      // A stopped URL plays again from its start, as a new playback.
      std::string uri;
      std::string didl;
      {
        std::lock_guard lock(mutex_);
        uri = uri_;
        didl = uri_metadata_;
      }
      ActionArgs again{{"InstanceID", "0"}, {"CurrentURI", uri}, {"CurrentURIMetaData", didl}};
      return transport_action("SetAVTransportURI", again);
    }
    if (action == "Play" || action == "Pause" || action == "Seek") {
      if (playback.token == 0 || playback.source != 1) {
        return std::unexpected(Fault{701, "Transition not available"});
      }
      command.kind = action == "Play" ? CommandKind::play : CommandKind::pause;
      if (action == "Seek") {
        const std::string& unit = args.find("Unit")->second;
        if (unit != "REL_TIME" && unit != "ABS_TIME") {
          return std::unexpected(Fault{710, "Seek mode not supported"});
        }
        auto target = renderer_detail::parse_upnp_time(args.find("Target")->second);
        if (!target) {
          return std::unexpected(Fault{711, "Illegal seek target"});
        }
        // From the end of media of a known length on there is nothing to seek to.
        if (playback.duration_ms > 0 &&
            *target >= static_cast<std::uint64_t>(playback.duration_ms)) {
          return std::unexpected(Fault{711, "Illegal seek target"});
        }
        command.kind = CommandKind::seek;
        command.seek_ms = *target;
      }
      return command_answer(command);
    }
    if (action == "Stop") {
      if (playback.token == 0 || playback.state == 7) {
        return ActionOut{};
      }
      command.kind = CommandKind::stop;
      return command_answer(command);
    }
    std::lock_guard lock(mutex_);
    Vars vars = transport_vars_locked(playback);
    if (action == "GetTransportInfo") {
      return ActionOut{{"CurrentTransportState", vars["TransportState"]},
                       {"CurrentTransportStatus", vars["TransportStatus"]},
                       {"CurrentSpeed", "1"}};
    }
    if (action == "GetPositionInfo") {
      std::string position = renderer_detail::format_upnp_time(playback.position_ms);
      return ActionOut{{"Track", uri_.empty() ? "0" : "1"},
                       {"TrackDuration", vars["CurrentTrackDuration"]},
                       {"TrackMetaData", uri_metadata_},
                       {"TrackURI", uri_},
                       {"RelTime", position},
                       {"AbsTime", position},
                       {"RelCount", "2147483647"},
                       {"AbsCount", "2147483647"}};
    }
    if (action == "GetMediaInfo") {
      return ActionOut{{"NrTracks", uri_.empty() ? "0" : "1"},
                       {"MediaDuration", vars["CurrentMediaDuration"]},
                       {"CurrentURI", uri_},
                       {"CurrentURIMetaData", uri_metadata_},
                       {"NextURI", ""},
                       {"NextURIMetaData", ""},
                       {"PlayMedium", "NETWORK"},
                       {"RecordMedium", "NOT_IMPLEMENTED"},
                       {"WriteStatus", "NOT_IMPLEMENTED"}};
    }
    if (action == "GetTransportSettings") {
      return ActionOut{{"PlayMode", "NORMAL"}, {"RecQualityMode", "NOT_IMPLEMENTED"}};
    }
    if (action == "GetDeviceCapabilities") {
      return ActionOut{{"PlayMedia", "NETWORK"},
                       {"RecMedia", "NOT_IMPLEMENTED"},
                       {"RecQualityModes", "NOT_IMPLEMENTED"}};
    }
    if (action == "GetCurrentTransportActions") {
      return ActionOut{{"Actions", vars["CurrentTransportActions"]}};
    }
    return std::unexpected(Fault{401, "Invalid Action"});
  }

  ActionResult rendering_action(std::string_view action, const ActionArgs& args) {
    if (auto channel = args.find("Channel"); channel != args.end() && channel->second != "Master") {
      return std::unexpected(Fault{402, "Invalid Args"});
    }
    Command command;
    command.token = instance_.playback().token;
    if (action == "GetVolume") {
      std::lock_guard lock(mutex_);
      return ActionOut{{"CurrentVolume", std::to_string(volume_percent_locked())}};
    }
    if (action == "GetMute") {
      std::lock_guard lock(mutex_);
      return ActionOut{{"CurrentMute", muted_ ? "1" : "0"}};
    }
    if (action == "ListPresets") {
      return ActionOut{{"CurrentPresetNameList", "FactoryDefaults"}};
    }
    if (action == "SelectPreset") {
      return ActionOut{};
    }
    if (action == "SetVolume") {
      const std::string& text = args.find("DesiredVolume")->second;
      unsigned volume = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), volume);
      if (ec != std::errc() || end != text.data() + text.size() || volume > 100) {
        return std::unexpected(Fault{402, "Invalid Args"});
      }
      command.kind = CommandKind::set_volume;
      command.volume = volume / 100.0;
      ActionResult result = command_answer(command);
      if (result) {
        std::lock_guard lock(mutex_);
        volume_ = command.volume;
        publish_rendering_locked();
      }
      return result;
    }
    if (action == "SetMute") {
      const std::string& text = args.find("DesiredMute")->second;
      if (text != "0" && text != "1" && text != "true" && text != "false") {
        return std::unexpected(Fault{402, "Invalid Args"});
      }
      command.kind = CommandKind::set_mute;
      command.mute = text == "1" || text == "true";
      ActionResult result = command_answer(command);
      if (result) {
        std::lock_guard lock(mutex_);
        muted_ = command.mute;
        publish_rendering_locked();
      }
      return result;
    }
    return std::unexpected(Fault{401, "Invalid Action"});
  }

  ActionResult connection_action(std::string_view action, const ActionArgs& args) {
    if (action == "GetProtocolInfo") {
      return ActionOut{{"Source", ""}, {"Sink", std::string(kSinkProtocolInfo)}};
    }
    if (action == "GetCurrentConnectionIDs") {
      return ActionOut{{"ConnectionIDs", "0"}};
    }
    if (action == "GetCurrentConnectionInfo") {
      if (args.find("ConnectionID")->second != "0") {
        return std::unexpected(Fault{706, "Invalid connection reference"});
      }
      return ActionOut{{"RcsID", "0"},
                       {"AVTransportID", "0"},
                       {"ProtocolInfo", ""},
                       {"PeerConnectionManager", ""},
                       {"PeerConnectionID", "-1"},
                       {"Direction", "Input"},
                       {"Status", "OK"}};
    }
    return std::unexpected(Fault{401, "Invalid Action"});
  }

  // Events.

  int volume_percent_locked() const {
    return static_cast<int>(std::lround(std::clamp(volume_, 0.0, 1.0) * 100.0));
  }

  Vars transport_vars_locked(const Playback& playback) const {
    bool failed = playback.token != 0 && playback.state == 8;
    std::string duration = renderer_detail::format_upnp_time(playback.duration_ms);
    std::string state = transport_state(playback, !uri_.empty());
    std::string actions = state == "PLAYING"           ? "Pause,Stop,Seek"
                          : state == "PAUSED_PLAYBACK" ? "Play,Stop,Seek"
                          : state == "STOPPED"         ? "Play"
                                                       : "Stop";
    if (state == "NO_MEDIA_PRESENT") {
      actions.clear();
    }
    return Vars{{"TransportState", state},
                {"TransportStatus", failed ? "ERROR_OCCURRED" : "OK"},
                {"TransportPlaySpeed", "1"},
                {"CurrentPlayMode", "NORMAL"},
                {"NumberOfTracks", uri_.empty() ? "0" : "1"},
                {"CurrentTrack", uri_.empty() ? "0" : "1"},
                {"CurrentTrackDuration", duration},
                {"CurrentMediaDuration", duration},
                {"CurrentTrackURI", uri_},
                {"AVTransportURI", uri_},
                {"CurrentTrackMetaData", uri_metadata_},
                {"AVTransportURIMetaData", uri_metadata_},
                {"CurrentTransportActions", actions}};
  }

  Vars rendering_vars_locked() const {
    return Vars{{"Volume", std::to_string(volume_percent_locked())}, {"Mute", muted_ ? "1" : "0"}};
  }

  static std::string last_change(const ServiceInfo& service, const Vars& vars) {
    bool rendering = service.name == std::string_view("RenderingControl");
    std::string event = std::string("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/") +
                        (rendering ? "RCS/" : "AVT/") + "\"><InstanceID val=\"0\">";
    for (const auto& [name, value] : vars) {
      event.append("<").append(name);
      if (rendering) {
        event.append(" channel=\"Master\"");
      }
      event.append(" val=\"").append(escape(value)).append("\"/>");
    }
    event.append("</InstanceID></Event>");
    return property_set({{"LastChange", event}});
  }

  static std::string property_set(const Vars& properties) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    for (const auto& [name, value] : properties) {
      body.append("<e:property><").append(name).append(">").append(escape(value));
      body.append("</").append(name).append("></e:property>");
    }
    body.append("</e:propertyset>");
    return body;
  }

  std::string full_event_locked(const ServiceInfo& service) {
    if (service.name == std::string_view("AVTransport")) {
      return last_change(service, transport_vars_locked(instance_.playback()));
    }
    if (service.name == std::string_view("RenderingControl")) {
      return last_change(service, rendering_vars_locked());
    }
    return property_set({{"SourceProtocolInfo", ""},
                         {"SinkProtocolInfo", std::string(kSinkProtocolInfo)},
                         {"CurrentConnectionIDs", "0"}});
  }

  static Vars changed(const Vars& before, const Vars& now) {
    Vars out;
    for (const auto& [name, value] : now) {
      auto it = before.find(name);
      if (it == before.end() || it->second != value) {
        out[name] = value;
      }
    }
    return out;
  }

  void publish_changes(const Playback& playback) {
    std::lock_guard lock(mutex_);
    publish_changes_locked(playback);
  }

  void publish_changes_locked(const Playback& playback) {
    Vars transport = transport_vars_locked(playback);
    Vars delta = changed(sent_transport_, transport);
    sent_transport_ = transport;
    if (!delta.empty()) {
      queue_locked(services()[0], last_change(services()[0], delta));
    }
    publish_rendering_locked();
  }

  void publish_rendering_locked() {
    Vars rendering = rendering_vars_locked();
    Vars delta = changed(sent_rendering_, rendering);
    sent_rendering_ = rendering;
    if (!delta.empty()) {
      queue_locked(services()[1], last_change(services()[1], delta));
    }
  }

  void queue_locked(const ServiceInfo& service, const std::string& body) {
    auto now = Clock::now();
    std::erase_if(subscriptions_, [now](const auto& entry) { return entry.second.expires < now; });
    for (auto& [sid, subscription] : subscriptions_) {
      if (subscription.service == &service && subscription.next_seq > 0) {
        enqueue_locked(sid, subscription, body);
      }
    }
  }

  void enqueue_locked(const std::string& sid, Subscription& subscription, std::string body) {
    const Clock::time_point not_before =
        subscription.next_seq == 0 ? Clock::now() + kInitialEventHold : Clock::time_point();
    queue_.push_back(Notification{subscription.callbacks, sid, subscription.next_seq,
                                  std::move(body), not_before});
    subscription.next_seq = subscription.next_seq == UINT32_MAX ? 1 : subscription.next_seq + 1;
    queued_.notify_all();
  }

  void send_initial_event(const std::string& sid) {
    std::lock_guard lock(mutex_);
    auto it = subscriptions_.find(sid);
    if (it == subscriptions_.end() || it->second.next_seq != 0) {
      return;
    }
    enqueue_locked(sid, it->second, full_event_locked(*it->second.service));
  }

  static std::optional<int> parse_timeout(const std::string* header) {
    if (header == nullptr || *header == "infinite" || *header == "Second-infinite") {
      return kDefaultSubscriptionSeconds;
    }
    constexpr std::string_view kPrefix = "Second-";
    if (!header->starts_with(kPrefix)) {
      return kDefaultSubscriptionSeconds;
    }
    int seconds = 0;
    const char* begin = header->data() + kPrefix.size();
    auto [end, ec] = std::from_chars(begin, header->data() + header->size(), seconds);
    if (ec != std::errc() || seconds <= 0) {
      return kDefaultSubscriptionSeconds;
    }
    return std::min(seconds, 86400);
  }

  http::Response subscription_answer(const std::string& sid, int seconds) {
    http::Response response = plain_status(200, "OK");
    response.headers.emplace_back("SID", sid);
    response.headers.emplace_back("TIMEOUT", "Second-" + std::to_string(seconds));
    return response;
  }

  http::Response subscribe(const ServiceInfo& service,
                           const http::Request& request,
                           std::optional<std::string>& new_sid) {
    const std::string* sid = request.header("sid");
    const std::string* nt = request.header("nt");
    const std::string* callback = request.header("callback");
    int seconds = *parse_timeout(request.header("timeout"));
    std::lock_guard lock(mutex_);
    if (sid != nullptr) {
      if (nt != nullptr || callback != nullptr) {
        return plain_status(400, "Bad Request");
      }
      auto it = subscriptions_.find(*sid);
      if (it == subscriptions_.end() || it->second.service != &service) {
        return plain_status(412, "Precondition Failed");
      }
      it->second.expires = Clock::now() + std::chrono::seconds(seconds);
      return subscription_answer(*sid, seconds);
    }
    if (nt == nullptr || *nt != "upnp:event" || callback == nullptr) {
      return plain_status(412, "Precondition Failed");
    }
    std::vector<CallbackUrl> callbacks = parse_callbacks(*callback);
    if (callbacks.empty()) {
      return plain_status(412, "Precondition Failed");
    }
    std::string id = "uuid:" + random_uuid();
    subscriptions_[id] = Subscription{&service, std::move(callbacks), 0,
                                      Clock::now() + std::chrono::seconds(seconds)};
    new_sid = id;
    return subscription_answer(id, seconds);
  }

  http::Response unsubscribe(const http::Request& request) {
    const std::string* sid = request.header("sid");
    std::lock_guard lock(mutex_);
    if (sid == nullptr) {
      return plain_status(412, "Precondition Failed");
    }
    if (request.header("nt") != nullptr || request.header("callback") != nullptr) {
      return plain_status(400, "Bad Request");
    }
    if (subscriptions_.erase(*sid) == 0) {
      return plain_status(412, "Precondition Failed");
    }
    return plain_status(200, "OK");
  }

  void notify_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Events keep their order: the ones behind a held initial event wait with it.
      const Clock::time_point due = stopping_ ? Clock::time_point() : queue_.front().not_before;
      queued_.wait_until(lock, due, [this] { return stopping_; });
      if (stopping_) {
        return;
      }
      Notification next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      deliver(next);
      lock.lock();
    }
  }

  // The first address that takes the event ends the delivery, as GENA asks.
  void deliver(const Notification& notification) const {
    for (const CallbackUrl& url : notification.callbacks) {
      std::string request =
          "NOTIFY " + url.path + " HTTP/1.1\r\nHOST: " + url.host + ":" + std::to_string(url.port) +
          "\r\nCONTENT-TYPE: " + kXmlType +
          "\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: " + notification.sid +
          "\r\nSEQ: " + std::to_string(notification.seq) +
          "\r\nCONTENT-LENGTH: " + std::to_string(notification.body.size()) +
          "\r\nConnection: close\r\n\r\n" + notification.body;
      if (http::exchange(url.host, url.port, request, kNotifyDeadline, &delivering_stop_)) {
        return;
      }
    }
  }

  Instance& instance_;
  const std::string segment_;
  std::unique_ptr<http::Listener> listener_;
  std::uint16_t port_ = 0;

  std::mutex mutex_;
  std::condition_variable queued_;
  bool stopping_ = false;
  std::string uri_;
  std::string uri_metadata_;
  double volume_ = 1.0;
  bool muted_ = false;
  Vars sent_transport_;
  Vars sent_rendering_;
  std::map<std::string, Subscription> subscriptions_;
  std::deque<Notification> queue_;
  std::atomic<bool> delivering_stop_{false};
  std::thread notifier_;
};

}  // namespace

Renderer::~Renderer() = default;

std::expected<std::unique_ptr<Renderer>, std::string> Renderer::start(Instance& instance) {
  auto renderer = std::make_unique<RendererImpl>(instance);
  if (auto listening = renderer->listen(); !listening) {
    return std::unexpected(listening.error());
  }
  return renderer;
}

}  // namespace ambrelink
