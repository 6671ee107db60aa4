// H.264 byte streams (Annex B) as the library reads them: access units and the picture size of
// the first sequence parameter set. Their bytes come from senders, so every read is bounded.
#include "platform/ambrelink/detail/h264.h"

#include <cstddef>

namespace ambrelink {

namespace h264 {

namespace {

struct Nal {
  std::size_t start;  // of the start code
  std::size_t payload;
  std::size_t end;
};

std::vector<Nal> find_nals(std::string_view s) {
  std::vector<Nal> out;
  std::size_t i = 0;
  auto is_start = [&](std::size_t at) {
    return at + 3 <= s.size() && s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1;
  };
  while (i + 3 <= s.size()) {
    std::size_t code = std::string_view::npos;
    std::size_t payload = 0;
    if (is_start(i)) {
      code = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      payload = i + 3;
    }
    if (code == std::string_view::npos) {
      ++i;
      continue;
    }
    if (!out.empty()) {
      out.back().end = code;
    }
    out.push_back(Nal{code, payload, s.size()});
    i = payload;
  }
  return out;
}

class BitReader {
public:
  explicit BitReader(std::string data) : data_(std::move(data)) {}

  bool ok() const { return ok_; }

  std::uint32_t bit() {
    if (at_ >= data_.size() * 8) {
      ok_ = false;
      return 0;
    }
    std::uint32_t b = (static_cast<unsigned char>(data_[at_ / 8]) >> (7 - at_ % 8)) & 1;
    ++at_;
    return b;
  }

  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      v = (v << 1) | bit();
    }
    return v;
  }

  std::uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0 && zeros < 32) {
      ++zeros;
    }
    return ((1u << zeros) - 1) + bits(zeros);
  }

  std::int32_t se() {
    std::uint32_t v = ue();
    return (v & 1) ? static_cast<std::int32_t>((v + 1) / 2) : -static_cast<std::int32_t>(v / 2);
  }

private:
  std::string data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

std::string unescape(std::string_view payload) {
  std::string out;
  int zeros = 0;
  for (char c : payload) {
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out.push_back(c);
  }
  return out;
}

void skip_scaling_list(BitReader& r, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      next = (last + r.se() + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

}  // namespace

std::vector<std::string> split_access_units(std::string_view stream) {
  std::vector<std::string> units;
  std::string current;
  bool has_picture = false;
  for (const Nal& nal : find_nals(stream)) {
    if (nal.payload >= nal.end) {
      continue;
    }
    int type = static_cast<unsigned char>(stream[nal.payload]) & 0x1f;
    bool vcl = type == 1 || type == 5;
    bool first_slice = vcl && nal.payload + 1 < nal.end &&
                       (static_cast<unsigned char>(stream[nal.payload + 1]) & 0x80) != 0;
    bool starts_unit = (type == 9 || type == 7 || type == 8 || type == 6) || first_slice;
    if (has_picture && starts_unit) {
      units.push_back(std::move(current));
      current.clear();
      has_picture = false;
    }
    current.append(stream.substr(nal.start, nal.end - nal.start));
    has_picture = has_picture || vcl;
  }
  if (has_picture) {
    units.push_back(std::move(current));
  }
  return units;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::string_view stream) {
  for (const Nal& nal : find_nals(stream)) {
    if (nal.payload >= nal.end || (static_cast<unsigned char>(stream[nal.payload]) & 0x1f) != 7) {
      continue;
    }
    BitReader r(unescape(stream.substr(nal.payload + 1, nal.end - nal.payload - 1)));
    std::uint32_t profile = r.bits(8);
    r.bits(16);  // constraint flags and level
    r.ue();
    std::uint32_t chroma = 1;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
        profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
        profile == 139 || profile == 134 || profile == 135) {
      chroma = r.ue();
      if (chroma == 3) {
        r.bit();
      }
      r.ue();
      r.ue();
      r.bit();
      if (r.bit() != 0) {
        for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
          if (r.bit() != 0) {
            skip_scaling_list(r, i < 6 ? 16 : 64);
          }
        }
      }
    }
    r.ue();
    std::uint32_t poc_type = r.ue();
    if (poc_type == 0) {
      r.ue();
    } else if (poc_type == 1) {
      r.bit();
      r.se();
      r.se();
      std::uint32_t cycle = r.ue();
      for (std::uint32_t i = 0; i < cycle && r.ok(); ++i) {
        r.se();
      }
    }
    r.ue();
    r.bit();
    std::uint32_t width_mbs = r.ue() + 1;
    std::uint32_t height_units = r.ue() + 1;
    std::uint32_t frame_mbs_only = r.bit();
    if (frame_mbs_only == 0) {
      r.bit();
    }
    r.bit();
    std::uint32_t crop_left = 0;
    std::uint32_t crop_right = 0;
    std::uint32_t crop_top = 0;
    std::uint32_t crop_bottom = 0;
    if (r.bit() != 0) {
      crop_left = r.ue();
      crop_right = r.ue();
      crop_top = r.ue();
      crop_bottom = r.ue();
    }
    if (!r.ok()) {
      return std::nullopt;
    }
    std::uint32_t unit_x = chroma == 0 || chroma == 3 ? 1 : 2;
    std::uint32_t unit_y = (chroma == 1 ? 2 : 1) * (2 - frame_mbs_only);
    std::uint32_t width = width_mbs * 16 - (crop_left + crop_right) * unit_x;
    std::uint32_t height =
        (2 - frame_mbs_only) * height_units * 16 - (crop_top + crop_bottom) * unit_y;
    return std::pair{width, height};
  }
  return std::nullopt;
}

}  // namespace h264

}  // namespace ambrelink
