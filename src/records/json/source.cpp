// Pull readers over values held in memory and over JSON text, and the text parser itself.
#include "records/json/source.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/hex.h"
#include "base/utf8.h"
#include "records/json/record.h"

namespace velmora::json {

namespace {

constexpr int kMaxDepth = 128;

std::string quote_for_description(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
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
      out.push_back(c);
    }
  }
  out += "\"";
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
  case Number::Kind::unsigned_int:
    return "integer `" + std::to_string(n.u) + "`";
  case Number::Kind::signed_int:
    return "integer `" + std::to_string(n.i) + "`";
  case Number::Kind::floating:
    return "floating point `" + detail::describe_float(n.f) + "`";
  }
  return {};
}

Number number_of(const Value& v) {
  Number n;
  if (v.is_number_unsigned()) {
    n.kind = Number::Kind::unsigned_int;
    n.u = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    // nlohmann keeps non-negative values built from signed types as signed.
    auto i = v.get<std::int64_t>();
    if (i >= 0) {
      n.kind = Number::Kind::unsigned_int;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.kind = Number::Kind::signed_int;
      n.i = i;
    }
  } else {
    n.kind = Number::Kind::floating;
    n.f = v.get<double>();
  }
  return n;
}

}  // namespace

std::string describe_unexpected(const Value& value) {
  switch (value.type()) {
  case Value::value_t::null:
  case Value::value_t::discarded:
    return "null";
  case Value::value_t::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case Value::value_t::number_unsigned:
  case Value::value_t::number_integer:
  case Value::value_t::number_float:
    return describe_number(number_of(value));
  case Value::value_t::string:
    return "string " + quote_for_description(value.get_ref<const std::string&>());
  case Value::value_t::array:
  case Value::value_t::binary:
    return "sequence";
  case Value::value_t::object:
    return "map";
  }
  return "null";
}

// ---- ValueSource ----------------------------------------------------------------------------

Result<bool> ValueSource::take_null() {
  return current_->is_null();
}

Result<std::string> ValueSource::read_string() {
  if (!current_->is_string()) {
    return std::unexpected("invalid type: " + unexpected() + ", expected a string");
  }
  return current_->get<std::string>();
}

Result<bool> ValueSource::read_bool() {
  if (!current_->is_boolean()) {
    return std::unexpected("invalid type: " + unexpected() + ", expected a boolean");
  }
  return current_->get<bool>();
}

Result<Number> ValueSource::read_number(std::string_view expected) {
  if (!current_->is_number()) {
    return std::unexpected("invalid type: " + unexpected() + ", expected " + std::string(expected));
  }
  return number_of(*current_);
}

Result<Value> ValueSource::read_any() {
  return *current_;
}

Result<std::string> ValueSource::read_variant_name() {
  if (current_->is_string()) {
    return current_->get<std::string>();
  }
  if (current_->is_object()) {
    if (current_->size() != 1) {
      return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    }
    auto it = current_->begin();
    if (!it.value().is_null()) {
      return std::unexpected("invalid type: " + describe_unexpected(it.value()) +
                             ", expected unit variant");
    }
    return it.key();
  }
  return std::unexpected("invalid type: " + unexpected() + ", expected string or map");
}

Result<Shape> ValueSource::begin_struct(std::string_view name) {
  if (current_->is_object()) {
    frames_.push_back({current_, current_->begin(), 0});
    return Shape::object;
  }
  if (current_->is_array()) {
    frames_.push_back({current_, current_->end(), 0});
    return Shape::array;
  }
  return std::unexpected("invalid type: " + unexpected() + ", expected struct " +
                         std::string(name));
}

Result<void> ValueSource::begin_seq() {
  if (!current_->is_array()) {
    return std::unexpected("invalid type: " + unexpected() + ", expected a sequence");
  }
  frames_.push_back({current_, current_->end(), 0});
  return {};
}

Result<std::optional<std::string>> ValueSource::next_key() {
  Frame& f = frames_.back();
  if (f.it == f.container->end()) {
    current_ = f.container;
    frames_.pop_back();
    return std::optional<std::string>{};
  }
  current_ = &f.it.value();
  std::string key = f.it.key();
  ++f.it;
  return std::optional<std::string>{std::move(key)};
}

Result<void> ValueSource::skip_value() {
  return {};
}

Result<bool> ValueSource::next_element() {
  Frame& f = frames_.back();
  if (f.index >= f.container->size()) {
    return false;
  }
  current_ = &(*f.container)[f.index++];
  return true;
}

Result<void> ValueSource::end_array() {
  Frame f = frames_.back();
  frames_.pop_back();
  current_ = f.container;
  if (f.index < f.container->size()) {
    return std::unexpected("invalid length " + std::to_string(f.container->size()) +
                           ", expected fewer elements in array");
  }
  return {};
}

// ---- TextSource -----------------------------------------------------------------------------

std::string TextSource::error_at(std::size_t consumed, std::string message) const {
  consumed = std::min(consumed, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return message + " at line " + std::to_string(line) + " column " +
         std::to_string(consumed - line_start);
}

std::string TextSource::error(std::string message) const {
  return error_at(pos_, message);
}

int TextSource::peek() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
    } else {
      return static_cast<unsigned char>(c);
    }
  }
  return -1;
}

Result<void> TextSource::expect_literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) {
      return std::unexpected(eof_error("EOF while parsing a value"));
    }
    if (text_[pos_] != expected) {
      return std::unexpected(char_error("expected ident"));
    }
    ++pos_;
  }
  return {};
}

Result<void> TextSource::enter() {
  if (++depth_ >= kMaxDepth) {
    return std::unexpected(char_error("recursion limit exceeded"));
  }
  return {};
}

namespace {}  // namespace

// The cursor sits just after the opening quote.
Result<std::string> TextSource::parse_string_body() {
  std::string out;
  auto read_hex4 = [&]() -> Result<std::uint32_t> {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= text_.size()) {
        return std::unexpected(eof_error("EOF while parsing a string"));
      }
      int h = base::hex_digit_value(text_[pos_]);
      if (h < 0) {
        return std::unexpected(char_error("invalid escape"));
      }
      ++pos_;
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return v;
  };
  while (true) {
    if (pos_ >= text_.size()) {
      return std::unexpected(eof_error("EOF while parsing a string"));
    }
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      return std::unexpected(
          char_error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) {
        return std::unexpected(eof_error("EOF while parsing a string"));
      }
      char e = text_[pos_];
      switch (e) {
      case '"':
      case '\\':
      case '/':
        out.push_back(e);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        ++pos_;
        auto first = read_hex4();
        if (!first) {
          return std::unexpected(first.error());
        }
        std::uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= text_.size()) {
            return std::unexpected(eof_error("EOF while parsing a string"));
          }
          if (text_[pos_] != '\\') {
            return std::unexpected(char_error("unexpected end of hex escape"));
          }
          ++pos_;
          if (pos_ >= text_.size()) {
            return std::unexpected(eof_error("EOF while parsing a string"));
          }
          if (text_[pos_] != 'u') {
            return std::unexpected(char_error("unexpected end of hex escape"));
          }
          ++pos_;
          auto second = read_hex4();
          if (!second) {
            return std::unexpected(second.error());
          }
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        base::append_utf8(out, cp);
        continue;  // the cursor already sits after the escape
      }
      default:
        return std::unexpected(char_error("invalid escape"));
      }
      ++pos_;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    std::size_t len = base::utf8_sequence_length(text_, pos_);
    if (len == 0) {
      return std::unexpected(char_error("invalid unicode code point"));
    }
    out.append(text_.substr(pos_, len));
    pos_ += len;
  }
}

// The cursor sits on '-' or a digit.
Result<Number> TextSource::parse_number() {
  const std::size_t start = pos_;
  auto at_end = [&] {
    return pos_ >= text_.size();
  };
  auto is_digit = [&] {
    return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9';
  };
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) {
    return std::unexpected(eof_error("EOF while parsing a value"));
  }
  if (!is_digit()) {
    return std::unexpected(char_error("invalid number"));
  }
  if (text_[pos_] == '0') {
    ++pos_;
    if (is_digit()) {
      return std::unexpected(char_error("invalid number"));
    }
  } else {
    while (is_digit()) {
      ++pos_;
    }
  }
  bool is_float = false;
  if (!at_end() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) {
      return std::unexpected(eof_error("EOF while parsing a value"));
    }
    if (!is_digit()) {
      return std::unexpected(char_error("invalid number"));
    }
    while (is_digit()) {
      ++pos_;
    }
  }
  bool negative_exponent = false;
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative_exponent = text_[pos_] == '-';
      ++pos_;
    }
    if (at_end()) {
      return std::unexpected(eof_error("EOF while parsing a value"));
    }
    if (!is_digit()) {
      return std::unexpected(char_error("invalid number"));
    }
    while (is_digit()) {
      ++pos_;
    }
  }
  std::string_view text = text_.substr(start, pos_ - start);
  Number n;
  if (!is_float) {
    std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (res.ec == std::errc()) {
      if (!negative) {
        n.kind = Number::Kind::unsigned_int;
        n.u = magnitude;
        return n;
      }
      // -0 and magnitudes beyond i64 become floating point.
      if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(1) << 63) {
        n.kind = Number::Kind::signed_int;
        n.i = static_cast<std::int64_t>(0 - magnitude);
        return n;
      }
    }
  }
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    if (!negative_exponent) {
      return std::unexpected(error("number out of range"));
    }
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || !std::isfinite(value)) {
    return std::unexpected(error("number out of range"));
  }
  n.kind = Number::Kind::floating;
  n.f = value;
  return n;
}

Result<Value> TextSource::parse_value() {
  int c = peek();
  switch (c) {
  case -1:
    return std::unexpected(eof_error("EOF while parsing a value"));
  case 'n':
    ++pos_;
    if (auto ok = expect_literal("ull"); !ok) {
      return std::unexpected(ok.error());
    }
    return Value(nullptr);
  case 't':
    ++pos_;
    if (auto ok = expect_literal("rue"); !ok) {
      return std::unexpected(ok.error());
    }
    return Value(true);
  case 'f':
    ++pos_;
    if (auto ok = expect_literal("alse"); !ok) {
      return std::unexpected(ok.error());
    }
    return Value(false);
  case '"': {
    ++pos_;
    auto s = parse_string_body();
    if (!s) {
      return std::unexpected(s.error());
    }
    return Value(std::move(*s));
  }
  case '[': {
    if (auto ok = enter(); !ok) {
      return std::unexpected(ok.error());
    }
    ++pos_;
    Value out = Value::array();
    if (peek() == ']') {
      ++pos_;
      --depth_;
      return out;
    }
    while (true) {
      auto element = parse_value();
      if (!element) {
        return element;
      }
      out.push_back(std::move(*element));
      int next = peek();
      if (next == ',') {
        ++pos_;
        if (peek() == ']') {
          return std::unexpected(char_error("trailing comma"));
        }
        continue;
      }
      if (next == ']') {
        ++pos_;
        --depth_;
        return out;
      }
      if (next == -1) {
        return std::unexpected(eof_error("EOF while parsing a list"));
      }
      return std::unexpected(char_error("expected `,` or `]`"));
    }
  }
  case '{': {
    if (auto ok = enter(); !ok) {
      return std::unexpected(ok.error());
    }
    ++pos_;
    Value out = Value::object();
    int next = peek();
    if (next == '}') {
      ++pos_;
      --depth_;
      return out;
    }
    while (true) {
      if (next == -1) {
        return std::unexpected(eof_error("EOF while parsing an object"));
      }
      if (next != '"') {
        return std::unexpected(char_error("key must be a string"));
      }
      ++pos_;
      auto key = parse_string_body();
      if (!key) {
        return std::unexpected(key.error());
      }
      int colon = peek();
      if (colon == -1) {
        return std::unexpected(eof_error("EOF while parsing an object"));
      }
      if (colon != ':') {
        return std::unexpected(char_error("expected `:`"));
      }
      ++pos_;
      auto element = parse_value();
      if (!element) {
        return element;
      }
      out[*key] = std::move(*element);  // a repeated key keeps its last value
      int after = peek();
      if (after == ',') {
        ++pos_;
        next = peek();
        if (next == '}') {
          return std::unexpected(char_error("trailing comma"));
        }
        continue;
      }
      if (after == '}') {
        ++pos_;
        --depth_;
        return out;
      }
      if (after == -1) {
        return std::unexpected(eof_error("EOF while parsing an object"));
      }
      return std::unexpected(char_error("expected `,` or `}`"));
    }
  }
  default:
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto n = parse_number();
      if (!n) {
        return std::unexpected(n.error());
      }
      switch (n->kind) {
      case Number::Kind::unsigned_int:
        return Value(n->u);
      case Number::Kind::signed_int:
        return Value(n->i);
      case Number::Kind::floating:
        return Value(n->f);
      }
    }
    return std::unexpected(char_error("expected value"));
  }
}

Result<std::string> TextSource::describe_at_cursor() {
  int c = peek();
  if (c == '[') {
    return std::string("sequence");
  }
  if (c == '{') {
    return std::string("map");
  }
  if (c == '"' || c == 'n' || c == 't' || c == 'f' || c == '-' || (c >= '0' && c <= '9')) {
    auto v = parse_value();
    if (!v) {
      return std::unexpected(v.error());
    }
    return describe_unexpected(*v);
  }
  if (c == -1) {
    return std::unexpected(eof_error("EOF while parsing a value"));
  }
  return std::unexpected(char_error("expected value"));
}

Result<std::string> TextSource::invalid_type(std::string_view expected) {
  auto got = describe_at_cursor();
  if (!got) {
    return got;
  }
  return std::unexpected(error("invalid type: " + *got + ", expected " + std::string(expected)));
}

Result<bool> TextSource::take_null() {
  if (peek() != 'n') {
    return false;
  }
  ++pos_;
  if (auto ok = expect_literal("ull"); !ok) {
    return std::unexpected(ok.error());
  }
  return true;
}

Result<std::string> TextSource::read_string() {
  if (peek() != '"') {
    auto failure = invalid_type("a string");
    return std::unexpected(failure.error());
  }
  ++pos_;
  return parse_string_body();
}

Result<bool> TextSource::read_bool() {
  int c = peek();
  if (c == 't' || c == 'f') {
    ++pos_;
    if (auto ok = expect_literal(c == 't' ? "rue" : "alse"); !ok) {
      return std::unexpected(ok.error());
    }
    return c == 't';
  }
  auto failure = invalid_type("a boolean");
  return std::unexpected(failure.error());
}

Result<Number> TextSource::read_number(std::string_view expected) {
  int c = peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    return parse_number();
  }
  auto failure = invalid_type(expected);
  return std::unexpected(failure.error());
}

Result<Value> TextSource::read_any() {
  return parse_value();
}

Result<std::string> TextSource::read_variant_name() {
  int c = peek();
  if (c == '"') {
    ++pos_;
    return parse_string_body();
  }
  if (c == '{') {
    if (auto ok = enter(); !ok) {
      return std::unexpected(ok.error());
    }
    ++pos_;
    if (peek() != '"') {
      return std::unexpected(peek() == -1 ? eof_error("EOF while parsing an object")
                                          : char_error("key must be a string"));
    }
    ++pos_;
    auto name = parse_string_body();
    if (!name) {
      return name;
    }
    if (peek() != ':') {
      return std::unexpected(peek() == -1 ? eof_error("EOF while parsing an object")
                                          : char_error("expected `:`"));
    }
    ++pos_;
    auto is_null = take_null();
    if (!is_null) {
      return std::unexpected(is_null.error());
    }
    if (!*is_null) {
      auto failure = invalid_type("unit variant");
      return std::unexpected(failure.error());
    }
    int close = peek();
    if (close != '}') {
      return std::unexpected(close == -1 ? eof_error("EOF while parsing an object")
                                         : char_error("expected `,` or `}`"));
    }
    ++pos_;
    --depth_;
    return name;
  }
  if (c == -1) {
    return std::unexpected(eof_error("EOF while parsing a value"));
  }
  return std::unexpected(char_error("expected value"));
}

Result<Shape> TextSource::begin_struct(std::string_view name) {
  int c = peek();
  if (c == '{' || c == '[') {
    if (auto ok = enter(); !ok) {
      return std::unexpected(ok.error());
    }
    ++pos_;
    frames_.push_back({});
    return c == '{' ? Shape::object : Shape::array;
  }
  auto failure = invalid_type("struct " + std::string(name));
  return std::unexpected(failure.error());
}

Result<void> TextSource::begin_seq() {
  if (peek() == '[') {
    if (auto ok = enter(); !ok) {
      return std::unexpected(ok.error());
    }
    ++pos_;
    frames_.push_back({});
    return {};
  }
  auto failure = invalid_type("a sequence");
  return std::unexpected(failure.error());
}

Result<std::optional<std::string>> TextSource::next_key() {
  Frame& f = frames_.back();
  int c = peek();
  if (!f.first) {
    if (c == ',') {
      ++pos_;
      c = peek();
      if (c == '}') {
        return std::unexpected(char_error("trailing comma"));
      }
      if (c == -1) {
        return std::unexpected(eof_error("EOF while parsing a value"));
      }
      if (c != '"') {
        return std::unexpected(char_error("key must be a string"));
      }
    } else if (c == '}') {
      ++pos_;
      --depth_;
      frames_.pop_back();
      return std::optional<std::string>{};
    } else if (c == -1) {
      return std::unexpected(eof_error("EOF while parsing an object"));
    } else {
      return std::unexpected(char_error("expected `,` or `}`"));
    }
  } else {
    f.first = false;
    if (c == '}') {
      ++pos_;
      --depth_;
      frames_.pop_back();
      return std::optional<std::string>{};
    }
    if (c == -1) {
      return std::unexpected(eof_error("EOF while parsing an object"));
    }
    if (c != '"') {
      return std::unexpected(char_error("key must be a string"));
    }
  }
  ++pos_;
  auto key = parse_string_body();
  if (!key) {
    return std::unexpected(key.error());
  }
  int colon = peek();
  if (colon == -1) {
    return std::unexpected(eof_error("EOF while parsing an object"));
  }
  if (colon != ':') {
    return std::unexpected(char_error("expected `:`"));
  }
  ++pos_;
  return std::optional<std::string>{std::move(*key)};
}

Result<void> TextSource::skip_value() {
  auto v = parse_value();
  if (!v) {
    return std::unexpected(v.error());
  }
  return {};
}

Result<bool> TextSource::next_element() {
  Frame& f = frames_.back();
  if (f.ended) {
    return false;
  }
  int c = peek();
  if (f.first) {
    f.first = false;
    if (c == ']') {
      ++pos_;
      f.ended = true;
      return false;
    }
    return true;
  }
  if (c == ',') {
    ++pos_;
    if (peek() == ']') {
      return std::unexpected(char_error("trailing comma"));
    }
    return true;
  }
  if (c == ']') {
    ++pos_;
    f.ended = true;
    return false;
  }
  if (c == -1) {
    return std::unexpected(eof_error("EOF while parsing a list"));
  }
  return std::unexpected(char_error("expected `,` or `]`"));
}

Result<void> TextSource::end_array() {
  Frame f = frames_.back();
  if (f.ended) {
    frames_.pop_back();
    --depth_;
    return {};
  }
  int c = peek();
  if (c == ']' || (f.first && c == ']')) {
    ++pos_;
    frames_.pop_back();
    --depth_;
    return {};
  }
  if (c == ',') {
    ++pos_;
    if (peek() == ']') {
      return std::unexpected(char_error("trailing comma"));
    }
    return std::unexpected(char_error("trailing characters"));
  }
  if (c == -1) {
    return std::unexpected(eof_error("EOF while parsing a list"));
  }
  return std::unexpected(char_error("expected `,` or `]`"));
}

Result<void> TextSource::finish() {
  if (peek() != -1) {
    return std::unexpected(char_error("trailing characters"));
  }
  return {};
}

std::expected<Value, std::string> parse(std::string_view text) {
  TextSource src(text);
  auto value = src.read_any();
  if (!value) {
    return value;
  }
  if (auto done = src.finish(); !done) {
    return std::unexpected(done.error());
  }
  return value;
}

}  // namespace velmora::json
