// Texts shared by the generic record code: float descriptions, variant lists, log forms.
#include "records/json/record.h"

#include <charconv>
#include <cstdio>

namespace velmora::json::detail {

// Shortest round-trip digits in plain positional notation, ".0" after integral values.
std::string describe_float(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  const int n = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  std::string out = std::signbit(value) ? "-" : "";
  if (kk >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  }
  return out;
}

std::string variant_expectation(const std::vector<std::string_view>& texts) {
  auto tick = [](std::string_view t) {
    return "`" + std::string(t) + "`";
  };
  if (texts.empty()) {
    return "there are no variants";
  }
  if (texts.size() == 1) {
    return "expected " + tick(texts[0]);
  }
  if (texts.size() == 2) {
    return "expected " + tick(texts[0]) + " or " + tick(texts[1]);
  }
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += tick(texts[i]);
  }
  return out;
}

void append_log_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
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
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += "\\u{";
        if (c >= 0x10) {
          out.push_back(kHex[c >> 4]);
        }
        out.push_back(kHex[c & 0xF]);
        out += "}";
      } else {
        out.push_back(ch);
      }
    }
  }
  out.push_back('"');
}

std::string format_log_double(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  double magnitude = std::fabs(value);
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    return describe_float(value);
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string text(buf, res.ptr);
  auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  int exponent = std::stoi(text.substr(e + 1));
  return mantissa + "e" + std::to_string(exponent);
}

void append_log_value(std::string& out, const Value& value) {
  switch (value.type()) {
  case Value::value_t::null:
  case Value::value_t::discarded:
    out += "Null";
    break;
  case Value::value_t::boolean:
    out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
    break;
  case Value::value_t::number_unsigned:
  case Value::value_t::number_integer:
  case Value::value_t::number_float:
    out += "Number(" + write_compact(value) + ")";
    break;
  case Value::value_t::string:
    out += "String(";
    append_log_text(out, value.get_ref<const std::string&>());
    out += ")";
    break;
  case Value::value_t::array:
  case Value::value_t::binary: {
    out += "Array [";
    bool first = true;
    for (const auto& element : value) {
      if (!first) {
        out += ", ";
      }
      first = false;
      append_log_value(out, element);
    }
    out += "]";
    break;
  }
  case Value::value_t::object: {
    out += "Object {";
    bool first = true;
    for (const auto& [key, element] : value.items()) {
      if (!first) {
        out += ", ";
      }
      first = false;
      append_log_text(out, key);
      out += ": ";
      append_log_value(out, element);
    }
    out += "}";
    break;
  }
  }
}

}  // namespace velmora::json::detail
