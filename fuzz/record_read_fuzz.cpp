// Reads a record of every value form from text and from the parsed value; neither path may
// crash, and a record read successfully must read back from its own written text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"

namespace {

struct Nested {
  std::int32_t x = 0;
  std::int32_t radius = 0;
};

enum class Kind { dlna, airplay };

struct Everything {
  std::optional<std::uint16_t> port;
  std::string name;
  std::optional<std::int64_t> offset;
  bool flag = false;
  std::vector<Nested> items;
  velmora::json::Value data;
  std::optional<Kind> kind;
  std::optional<double> ratio;
  std::optional<velmora::json::Usize> size;
};

}  // namespace

VELMORA_JSON_RECORD(Nested, field("x", &R::x), field("radius", &R::radius).or_default());

template <>
struct velmora::json::EnumTraits<Kind> {
  static constexpr std::array<Variant<Kind>, 2> kVariants{
      {{Kind::dlna, "dlna", "Dlna"}, {Kind::airplay, "airplay", "Airplay"}}};
};

VELMORA_JSON_RECORD(Everything,
                    field("port", &R::port),
                    field("name", &R::name),
                    field("offset", &R::offset),
                    field("flag", &R::flag),
                    field("items", &R::items).or_default(),
                    field("data", &R::data),
                    field("kind", &R::kind),
                    field("ratio", &R::ratio),
                    field("size", &R::size));

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_text = velmora::json::from_text<Everything>(text);
  if (from_text) {
    auto again = velmora::json::from_text<Everything>(velmora::json::to_compact(*from_text));
    if (!again) {
      std::abort();
    }
    (void)velmora::json::to_log(*from_text);
    (void)velmora::json::to_value(*from_text);
  }
  if (auto value = velmora::json::parse(text)) {
    auto from_value = velmora::json::from_value<Everything>(*value);
    (void)from_value;
    auto list = velmora::json::from_value<std::vector<Nested>>(*value);
    (void)list;
  }
  return 0;
}
