// The compact and pretty text layouts, number and string forms.
#include "records/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace velmora::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // File contents and names need not be UTF-8; the answer must be, on every transport.
  std::string repaired;
  if (!base::is_valid_utf8(text)) {
    repaired = base::utf8_lossy(text);
    text = repaired;
  }
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case 0x08:
      out += "\\b";
      break;
    case 0x09:
      out += "\\t";
      break;
    case 0x0A:
      out += "\\n";
      break;
    case 0x0C:
      out += "\\f";
      break;
    case 0x0D:
      out += "\\r";
      break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      } else {
        out.push_back(ch);
      }
    }
  }
  out.push_back('"');
}

namespace {

// The shortest round-trip digits of |value| and the decimal exponent of the first digit.
struct Digits {
  std::string digits;
  int exponent = 0;  // value = d.ddd * 10^exponent
};

Digits shortest_digits(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = text.find('e');
  Digits d;
  for (char c : text.substr(0, e)) {
    if (c != '.') {
      d.digits.push_back(c);
    }
  }
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  d.exponent);
  return d;
}

}  // namespace

std::string format_double(double value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  Digits d = shortest_digits(value);
  std::string out = std::signbit(value) ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  const int kk = d.exponent + 1;  // position of the decimal point after the first digit
  const int k = kk - n;           // exponent of the last digit
  if (k >= 0 && kk <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (n > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) {
    return;
  }
  Level& level = levels_.back();
  if (level.count++ > 0) {
    out_.push_back(',');
  }
  if (pretty_) {
    newline_indent(levels_.size());
  }
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::number(std::uint64_t value) {
  before_value();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
}

void Writer::number(std::int64_t value) {
  before_value();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
}

namespace {

// "0," to "255," for each byte value, as a text and its length.
struct ByteTexts {
  char text[256][4];
  std::uint8_t size[256];

  constexpr ByteTexts() : text(), size() {
    for (int b = 0; b < 256; ++b) {
      int n = 0;
      if (b >= 100) {
        text[b][n++] = static_cast<char>('0' + b / 100);
      }
      if (b >= 10) {
        text[b][n++] = static_cast<char>('0' + b / 10 % 10);
      }
      text[b][n++] = static_cast<char>('0' + b % 10);
      text[b][n++] = ',';
      size[b] = static_cast<std::uint8_t>(n);
    }
  }
};

constexpr ByteTexts kByteTexts;

}  // namespace

void Writer::byte_array(std::span<const std::uint8_t> bytes) {
  if (pretty_) {
    // One element per line: the general path.
    begin_array();
    for (auto byte : bytes) {
      number(static_cast<std::uint64_t>(byte));
    }
    end_array();
    return;
  }
  before_value();
  const std::size_t start = out_.size();
  out_.resize(start + 2 + bytes.size() * 4);
  char* p = out_.data() + start;
  *p++ = '[';
  for (auto byte : bytes) {
    std::memcpy(p, kByteTexts.text[byte], 4);
    p += kByteTexts.size[byte];
  }
  if (!bytes.empty()) {
    --p;  // the last comma
  }
  *p++ = ']';
  out_.resize(static_cast<std::size_t>(p - out_.data()));
}

void Writer::number(double value) {
  before_value();
  out_ += format_double(value);
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({0, true});
}

void Writer::key(std::string_view key) {
  Level& level = levels_.back();
  if (level.count++ > 0) {
    out_.push_back(',');
  }
  if (pretty_) {
    newline_indent(levels_.size());
  }
  append_quoted(out_, key);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  std::size_t count = levels_.back().count;
  levels_.pop_back();
  if (pretty_ && count > 0) {
    newline_indent(levels_.size());
  }
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({0, false});
}

void Writer::end_array() {
  std::size_t count = levels_.back().count;
  levels_.pop_back();
  if (pretty_ && count > 0) {
    newline_indent(levels_.size());
  }
  out_.push_back(']');
}

void Writer::value(const Value& v) {
  switch (v.type()) {
  case Value::value_t::null:
  case Value::value_t::discarded:
    null();
    break;
  case Value::value_t::boolean:
    boolean(v.get<bool>());
    break;
  case Value::value_t::number_unsigned:
    number(v.get<std::uint64_t>());
    break;
  case Value::value_t::number_integer:
    number(v.get<std::int64_t>());
    break;
  case Value::value_t::number_float:
    number(v.get<double>());
    break;
  case Value::value_t::string:
    string(v.get_ref<const std::string&>());
    break;
  case Value::value_t::array:
    begin_array();
    for (const auto& element : v) {
      value(element);
    }
    end_array();
    break;
  case Value::value_t::object:
    begin_object();
    for (const auto& [k, element] : v.items()) {
      key(k);
      value(element);
    }
    end_object();
    break;
  case Value::value_t::binary: {
    if (is_raw_json(v)) {
      raw(raw_json_text(v));
      break;
    }
    byte_array(v.get_binary());
    break;
  }
  }
}

namespace {

constexpr std::uint8_t kRawJsonSubtype = 0x4A;

}  // namespace

Value raw_json(std::string compact_text) {
  return Value::binary(std::vector<std::uint8_t>(compact_text.begin(), compact_text.end()),
                       kRawJsonSubtype);
}

bool is_raw_json(const Value& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kRawJsonSubtype;
}

std::string_view raw_json_text(const Value& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string write_compact(const Value& value) {
  Writer w(Layout::compact);
  w.value(value);
  return w.take();
}

std::string write_pretty(const Value& value) {
  Writer w(Layout::pretty);
  w.value(value);
  return w.take();
}

}  // namespace velmora::json
