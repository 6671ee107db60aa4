// Only the actions the renderer answers are listed, so a control point's introspection matches
// what it can call.
#include "platform/ambrelink/detail/scpd.h"

namespace ambrelink {

namespace {

constexpr const char* kNone[] = {nullptr};
constexpr const char* kTransportStates[] = {"STOPPED", "PLAYING", "PAUSED_PLAYBACK",
                                            "TRANSITIONING", "NO_MEDIA_PRESENT"};
constexpr const char* kTransportStatus[] = {"OK", "ERROR_OCCURRED"};
constexpr const char* kSeekModes[] = {"REL_TIME", "ABS_TIME"};
constexpr const char* kPlayModes[] = {"NORMAL"};
constexpr const char* kChannels[] = {"Master"};
constexpr const char* kPresets[] = {"FactoryDefaults"};
constexpr const char* kDirections[] = {"Input", "Output"};
constexpr const char* kConnectionStatus[] = {"OK", "ContentFormatMismatch", "InsufficientBandwidth",
                                             "UnreliableChannel", "Unknown"};
constexpr std::span<const char* const> kAny(kNone, 0);

constexpr ArgumentInfo kSetUri[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                    {"CurrentURI", true, "AVTransportURI"},
                                    {"CurrentURIMetaData", true, "AVTransportURIMetaData"}};
constexpr ArgumentInfo kPlay[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                  {"Speed", true, "TransportPlaySpeed"}};
constexpr ArgumentInfo kInstanceOnly[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"}};
constexpr ArgumentInfo kSeek[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                  {"Unit", true, "A_ARG_TYPE_SeekMode"},
                                  {"Target", true, "A_ARG_TYPE_SeekTarget"}};
constexpr ArgumentInfo kTransportInfo[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                           {"CurrentTransportState", false, "TransportState"},
                                           {"CurrentTransportStatus", false, "TransportStatus"},
                                           {"CurrentSpeed", false, "TransportPlaySpeed"}};
constexpr ArgumentInfo kPositionInfo[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                          {"Track", false, "CurrentTrack"},
                                          {"TrackDuration", false, "CurrentTrackDuration"},
                                          {"TrackMetaData", false, "CurrentTrackMetaData"},
                                          {"TrackURI", false, "CurrentTrackURI"},
                                          {"RelTime", false, "RelativeTimePosition"},
                                          {"AbsTime", false, "AbsoluteTimePosition"},
                                          {"RelCount", false, "RelativeCounterPosition"},
                                          {"AbsCount", false, "AbsoluteCounterPosition"}};
constexpr ArgumentInfo kMediaInfo[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                       {"NrTracks", false, "NumberOfTracks"},
                                       {"MediaDuration", false, "CurrentMediaDuration"},
                                       {"CurrentURI", false, "AVTransportURI"},
                                       {"CurrentURIMetaData", false, "AVTransportURIMetaData"},
                                       {"NextURI", false, "NextAVTransportURI"},
                                       {"NextURIMetaData", false, "NextAVTransportURIMetaData"},
                                       {"PlayMedium", false, "PlaybackStorageMedium"},
                                       {"RecordMedium", false, "RecordStorageMedium"},
                                       {"WriteStatus", false, "RecordMediumWriteStatus"}};
constexpr ArgumentInfo kTransportSettings[] = {
    {"InstanceID", true, "A_ARG_TYPE_InstanceID"},
    {"PlayMode", false, "CurrentPlayMode"},
    {"RecQualityMode", false, "CurrentRecordQualityMode"}};
constexpr ArgumentInfo kDeviceCapabilities[] = {
    {"InstanceID", true, "A_ARG_TYPE_InstanceID"},
    {"PlayMedia", false, "PossiblePlaybackStorageMedia"},
    {"RecMedia", false, "PossibleRecordStorageMedia"},
    {"RecQualityModes", false, "PossibleRecordQualityModes"}};
constexpr ArgumentInfo kTransportActions[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                              {"Actions", false, "CurrentTransportActions"}};

constexpr ActionInfo kTransportActionsList[] = {{"SetAVTransportURI", kSetUri},
                                                {"Play", kPlay},
                                                {"Pause", kInstanceOnly},
                                                {"Stop", kInstanceOnly},
                                                {"Seek", kSeek},
                                                {"GetTransportInfo", kTransportInfo},
                                                {"GetPositionInfo", kPositionInfo},
                                                {"GetMediaInfo", kMediaInfo},
                                                {"GetTransportSettings", kTransportSettings},
                                                {"GetDeviceCapabilities", kDeviceCapabilities},
                                                {"GetCurrentTransportActions", kTransportActions}};

constexpr VariableInfo kTransportVariables[] = {
    {"TransportState", "string", false, kTransportStates},
    {"TransportStatus", "string", false, kTransportStatus},
    {"TransportPlaySpeed", "string", false, kAny},
    {"CurrentPlayMode", "string", false, kPlayModes},
    {"CurrentRecordQualityMode", "string", false, kAny},
    {"NumberOfTracks", "ui4", false, kAny},
    {"CurrentTrack", "ui4", false, kAny},
    {"CurrentTrackDuration", "string", false, kAny},
    {"CurrentMediaDuration", "string", false, kAny},
    {"CurrentTrackMetaData", "string", false, kAny},
    {"CurrentTrackURI", "string", false, kAny},
    {"AVTransportURI", "string", false, kAny},
    {"AVTransportURIMetaData", "string", false, kAny},
    {"NextAVTransportURI", "string", false, kAny},
    {"NextAVTransportURIMetaData", "string", false, kAny},
    {"RelativeTimePosition", "string", false, kAny},
    {"AbsoluteTimePosition", "string", false, kAny},
    {"RelativeCounterPosition", "i4", false, kAny},
    {"AbsoluteCounterPosition", "i4", false, kAny},
    {"PlaybackStorageMedium", "string", false, kAny},
    {"RecordStorageMedium", "string", false, kAny},
    {"RecordMediumWriteStatus", "string", false, kAny},
    {"PossiblePlaybackStorageMedia", "string", false, kAny},
    {"PossibleRecordStorageMedia", "string", false, kAny},
    {"PossibleRecordQualityModes", "string", false, kAny},
    {"CurrentTransportActions", "string", false, kAny},
    {"LastChange", "string", true, kAny},
    {"A_ARG_TYPE_SeekMode", "string", false, kSeekModes},
    {"A_ARG_TYPE_SeekTarget", "string", false, kAny},
    {"A_ARG_TYPE_InstanceID", "ui4", false, kAny}};

constexpr ArgumentInfo kGetVolume[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                       {"Channel", true, "A_ARG_TYPE_Channel"},
                                       {"CurrentVolume", false, "Volume"}};
constexpr ArgumentInfo kSetVolume[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                       {"Channel", true, "A_ARG_TYPE_Channel"},
                                       {"DesiredVolume", true, "Volume"}};
constexpr ArgumentInfo kGetMute[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                     {"Channel", true, "A_ARG_TYPE_Channel"},
                                     {"CurrentMute", false, "Mute"}};
constexpr ArgumentInfo kSetMute[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                     {"Channel", true, "A_ARG_TYPE_Channel"},
                                     {"DesiredMute", true, "Mute"}};
constexpr ArgumentInfo kListPresets[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                         {"CurrentPresetNameList", false, "PresetNameList"}};
constexpr ArgumentInfo kSelectPreset[] = {{"InstanceID", true, "A_ARG_TYPE_InstanceID"},
                                          {"PresetName", true, "A_ARG_TYPE_PresetName"}};

constexpr ActionInfo kRenderingActions[] = {
    {"ListPresets", kListPresets}, {"SelectPreset", kSelectPreset}, {"GetVolume", kGetVolume},
    {"SetVolume", kSetVolume},     {"GetMute", kGetMute},           {"SetMute", kSetMute}};

constexpr VariableInfo kRenderingVariables[] = {
    {"PresetNameList", "string", false, kAny},
    {"Volume", "ui2", false, kAny, 100},
    {"Mute", "boolean", false, kAny},
    {"LastChange", "string", true, kAny},
    {"A_ARG_TYPE_Channel", "string", false, kChannels},
    {"A_ARG_TYPE_InstanceID", "ui4", false, kAny},
    {"A_ARG_TYPE_PresetName", "string", false, kPresets}};

constexpr ArgumentInfo kProtocolInfo[] = {{"Source", false, "SourceProtocolInfo"},
                                          {"Sink", false, "SinkProtocolInfo"}};
constexpr ArgumentInfo kConnectionIds[] = {{"ConnectionIDs", false, "CurrentConnectionIDs"}};
constexpr ArgumentInfo kConnectionInfo[] = {
    {"ConnectionID", true, "A_ARG_TYPE_ConnectionID"},
    {"RcsID", false, "A_ARG_TYPE_RcsID"},
    {"AVTransportID", false, "A_ARG_TYPE_AVTransportID"},
    {"ProtocolInfo", false, "A_ARG_TYPE_ProtocolInfo"},
    {"PeerConnectionManager", false, "A_ARG_TYPE_ConnectionManager"},
    {"PeerConnectionID", false, "A_ARG_TYPE_ConnectionID"},
    {"Direction", false, "A_ARG_TYPE_Direction"},
    {"Status", false, "A_ARG_TYPE_ConnectionStatus"}};

constexpr ActionInfo kConnectionActions[] = {{"GetProtocolInfo", kProtocolInfo},
                                             {"GetCurrentConnectionIDs", kConnectionIds},
                                             {"GetCurrentConnectionInfo", kConnectionInfo}};

constexpr VariableInfo kConnectionVariables[] = {
    {"SourceProtocolInfo", "string", true, kAny},
    {"SinkProtocolInfo", "string", true, kAny},
    {"CurrentConnectionIDs", "string", true, kAny},
    {"A_ARG_TYPE_ConnectionStatus", "string", false, kConnectionStatus},
    {"A_ARG_TYPE_ConnectionManager", "string", false, kAny},
    {"A_ARG_TYPE_Direction", "string", false, kDirections},
    {"A_ARG_TYPE_ProtocolInfo", "string", false, kAny},
    {"A_ARG_TYPE_ConnectionID", "i4", false, kAny},
    {"A_ARG_TYPE_AVTransportID", "i4", false, kAny},
    {"A_ARG_TYPE_RcsID", "i4", false, kAny}};

}  // namespace

const std::array<ServiceInfo, 3>& services() {
  static const std::array<ServiceInfo, 3> table = {{
      {"AVTransport", "urn:schemas-upnp-org:service:AVTransport:1",
       "urn:upnp-org:serviceId:AVTransport", kTransportActionsList, kTransportVariables},
      {"RenderingControl", "urn:schemas-upnp-org:service:RenderingControl:1",
       "urn:upnp-org:serviceId:RenderingControl", kRenderingActions, kRenderingVariables},
      {"ConnectionManager", "urn:schemas-upnp-org:service:ConnectionManager:1",
       "urn:upnp-org:serviceId:ConnectionManager", kConnectionActions, kConnectionVariables},
  }};
  return table;
}

const ActionInfo* find_action(const ServiceInfo& service, std::string_view name) {
  for (const ActionInfo& action : service.actions) {
    if (name == action.name) {
      return &action;
    }
  }
  return nullptr;
}

std::string scpd_document(const ServiceInfo& service) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1"
                    "</major><minor>0</minor></specVersion><actionList>";
  for (const ActionInfo& action : service.actions) {
    out.append("<action><name>").append(action.name).append("</name><argumentList>");
    for (const ArgumentInfo& argument : action.arguments) {
      out.append("<argument><name>").append(argument.name).append("</name><direction>");
      out.append(argument.in ? "in" : "out").append("</direction><relatedStateVariable>");
      out.append(argument.related).append("</relatedStateVariable></argument>");
    }
    out.append("</argumentList></action>");
  }
  out.append("</actionList><serviceStateTable>");
  for (const VariableInfo& variable : service.variables) {
    out.append("<stateVariable sendEvents=\"").append(variable.evented ? "yes" : "no");
    out.append("\"><name>").append(variable.name).append("</name><dataType>");
    out.append(variable.type).append("</dataType>");
    if (!variable.allowed.empty()) {
      out.append("<allowedValueList>");
      for (const char* value : variable.allowed) {
        out.append("<allowedValue>").append(value).append("</allowedValue>");
      }
      out.append("</allowedValueList>");
    }
    if (variable.maximum >= 0) {
      out.append("<allowedValueRange><minimum>0</minimum><maximum>");
      out.append(std::to_string(variable.maximum)).append("</maximum><step>1</step>");
      out.append("</allowedValueRange>");
    }
    out.append("</stateVariable>");
  }
  out.append("</serviceStateTable></scpd>");
  return out;
}

}  // namespace ambrelink
