// Arguments arrive as a JSON array in the operation's own order; a config is its JSON form and
// a sample is {"caps": text, "buffer_hex": text}. Answers: texts, booleans, objects by field
// name, null for nothing; failures as their text.
#include "native_webrtc/encoder_test_functions.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "gst_runtime/startup.h"
#include "native_webrtc/encoder.h"
#include "native_webrtc/preencode_snapshot.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;
using StatelessFunction = std::function<Answer(const json::Value& args)>;

std::expected<const json::Value*, std::string> arg(const json::Value& args, std::size_t i) {
  if (!args.is_array() || args.size() <= i) {
    return std::unexpected("missing argument " + std::to_string(i + 1));
  }
  return &args[i];
}

std::expected<records::NativeWebRTCConfig, std::string> config_arg(const json::Value& args,
                                                                   std::size_t i) {
  auto value = arg(args, i);
  if (!value) {
    return std::unexpected(value.error());
  }
  return records::deserialize_native_webrtc_config(**value);
}

std::expected<std::string, std::string> text_arg(const json::Value& args, std::size_t i) {
  auto value = arg(args, i);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (!(*value)->is_string()) {
    return std::unexpected("argument " + std::to_string(i + 1) + " must be a text");
  }
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const json::Value& args, std::size_t i) {
  auto value = arg(args, i);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (!(*value)->is_boolean()) {
    return std::unexpected("argument " + std::to_string(i + 1) + " must be a boolean");
  }
  return (*value)->get<bool>();
}

std::expected<base::GstSamplePtr, std::string> sample_arg(const json::Value& args, std::size_t i) {
  auto value = arg(args, i);
  if (!value) {
    return std::unexpected(value.error());
  }
  const json::Value& sample = **value;
  if (!sample.is_object()) {
    return std::unexpected("argument " + std::to_string(i + 1) + " must be a sample object");
  }
  base::GstCapsPtr caps;
  if (auto c = sample.find("caps"); c != sample.end() && c->is_string()) {
    caps.reset(gst_caps_from_string(c->get_ref<const std::string&>().c_str()));
    if (!caps) {
      return std::unexpected("caps do not parse: " + c->get<std::string>());
    }
  }
  base::GstBufferPtr buffer;
  if (auto b = sample.find("buffer_hex"); b != sample.end() && b->is_string()) {
    const auto& hex = b->get_ref<const std::string&>();
    if (hex.size() % 2 != 0) {
      return std::unexpected(std::string("buffer_hex has an odd length"));
    }
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      const char* first = hex.data() + 2 * k;
      auto [end, error] = std::from_chars(first, first + 2, bytes[k], 16);
      if (error != std::errc() || end != first + 2) {
        return std::unexpected(std::string("buffer_hex holds a non-hex digit"));
      }
    }
    buffer.reset(bytes.empty() ? gst_buffer_new()
                               : gst_buffer_new_memdup(bytes.data(), bytes.size()));
  }
  return base::GstSamplePtr(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
}

struct ConfigAndProfile {
  records::NativeWebRTCConfig config;
  std::string profile;
};

std::expected<ConfigAndProfile, std::string> config_and_profile(const json::Value& args) {
  auto config = config_arg(args, 0);
  if (!config) {
    return std::unexpected(config.error());
  }
  auto profile = text_arg(args, 1);
  if (!profile) {
    return std::unexpected(profile.error());
  }
  return ConfigAndProfile{std::move(*config), std::move(*profile)};
}

json::Value choice_json(const EncoderChoice& choice) {
  return {{"name", choice.name}, {"details", choice.details}, {"element", choice.element}};
}

// A settings function that takes the config and the H.264 profile.
StatelessFunction profiled(EncoderChoice (*details)(const records::NativeWebRTCConfig&,
                                                    std::string_view)) {
  return [details](const json::Value& args) -> Answer {
    auto given = config_and_profile(args);
    if (!given) {
      return std::unexpected(given.error());
    }
    return choice_json(details(given->config, given->profile));
  };
}

std::expected<void, std::string> gstreamer_ready() {
  return gst::init_gstreamer_once();
}

const std::map<std::string, StatelessFunction, std::less<>>& functions() {
  static const std::map<std::string, StatelessFunction, std::less<>> table = {
      {"build_encoder_element",
       [](const json::Value& args) -> Answer {
         auto config = config_arg(args, 0);
         if (!config) {
           return std::unexpected(config.error());
         }
         auto option = build_encoder_element(*config);
         if (!option) {
           return std::unexpected(option.error());
         }
         return json::Value(*option);
       }},
      {"is_encoder_usable",
       [](const json::Value& args) -> Answer {
         auto name = text_arg(args, 0);
         if (!name) {
           return std::unexpected(name.error());
         }
         if (auto ready = gstreamer_ready(); !ready) {
           return std::unexpected(ready.error());
         }
         return json::Value(is_encoder_usable(gst_registry_get(), *name));
       }},
      {"select_video_encoder",
       [](const json::Value& args) -> Answer {
         auto given = config_and_profile(args);
         if (!given) {
           return std::unexpected(given.error());
         }
         if (auto ready = gstreamer_ready(); !ready) {
           return std::unexpected(ready.error());
         }
         auto choice = select_video_encoder(gst_registry_get(), given->config, given->profile);
         if (!choice) {
           return std::unexpected(choice.error());
         }
         return choice_json(*choice);
       }},
      {"x264enc_details",
       [](const json::Value& args) -> Answer {
         auto config = config_arg(args, 0);
         if (!config) {
           return std::unexpected(config.error());
         }
         return choice_json(x264enc_details(*config));
       }},
      {"nvh264enc_details", profiled(nvh264enc_details)},
      {"qsvh264enc_details", profiled(qsvh264enc_details)},
      {"amfh264enc_details", profiled(amfh264enc_details)},
      {"mfh264enc_details", profiled(mfh264enc_details)},
      {"mediafoundationh264enc_details", profiled(mediafoundationh264enc_details)},
      {"build_audio_branch",
       [](const json::Value& args) -> Answer {
         auto bounded = bool_arg(args, 0);
         if (!bounded) {
           return std::unexpected(bounded.error());
         }
         return json::Value(build_audio_branch(*bounded));
       }},
      {"preencode_snapshot_path",
       [](const json::Value& args) -> Answer {
         auto label = text_arg(args, 0);
         if (!label) {
           return std::unexpected(label.error());
         }
         auto path = preencode_snapshot_path(*label);
         return path ? json::Value(path->string()) : json::Value(nullptr);
       }},
      {"save_preencode_snapshot_png",
       [](const json::Value& args) -> Answer {
         if (auto ready = gstreamer_ready(); !ready) {
           return std::unexpected(ready.error());
         }
         auto sample = sample_arg(args, 0);
         if (!sample) {
           return std::unexpected(sample.error());
         }
         auto path = text_arg(args, 1);
         if (!path) {
           return std::unexpected(path.error());
         }
         auto saved = save_preencode_snapshot_png(sample->get(), *path);
         if (!saved) {
           return std::unexpected(saved.error());
         }
         return json::Value(nullptr);
       }},
  };
  return table;
}

}  // namespace

void add_encoder_test_functions(TestFunctions& out) {
  for (const auto& [name, fn] : functions()) {
    out.emplace(name,
                [fn](NativeWebRTCState& /*state*/, const json::Value& args) { return fn(args); });
  }
}

std::expected<json::Value, std::string> call_encoder_test_function(std::string_view name,
                                                                   const json::Value& args) {
  const auto& table = functions();
  auto found = table.find(name);
  if (found == table.end()) {
    return std::unexpected("unknown test function " + std::string(name));
  }
  return found->second(args);
}

}  // namespace velmora::native_webrtc
