// Records described once and read, written, converted and logged by generic code.
//
// A record is a plain struct with a RecordTraits specialisation naming it and listing its fields
// in declared order:
//
//   VELMORA_JSON_RECORD(MirrorConfig,
//                       field("width", &R::width),            // std::optional: may be absent
//                       field("radius", &R::radius).or_default(0));
//
// Field value forms follow the member type: std::string, bool, std::uint8_t/16/32/64 ("u8",
// "u16", "u32", "u64"), Usize ("usize"), std::int32_t/64 ("i32", "i64"), double ("f64"),
// json::Value (any value, null included), std::optional<T> (may be absent), std::vector<T>,
// nested records, and enums with EnumTraits (fixed text sets). Types with other forms
// specialise Codec<T>.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json/source.h"
#include "records/json/value.h"
#include "records/json/writer.h"

namespace velmora::json {

// An unsigned count or size: like std::uint64_t, named "usize" in failure texts.
struct Usize {
  std::uint64_t value = 0;

  constexpr Usize() = default;

  constexpr Usize(std::uint64_t v) : value(v) {}  // NOLINT: implicit by design

  constexpr operator std::uint64_t() const { return value; }

  friend constexpr bool operator==(Usize, Usize) = default;
};

template <class T>
struct RecordTraits;  // name, fields()

// One text of a fixed set: the value, its JSON text, and its name in log forms.
template <class E>
struct Variant {
  E value;
  std::string_view text;
  std::string_view log_name;
};

template <class T>
struct EnumTraits;  // static constexpr std::array<Variant<T>, N> kVariants

template <class T>
struct Codec;  // specialise for a type with a hand-made form

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  // Taken when the key is missing (object shape) or the array ends before this element.
  std::optional<M> default_value;
  // Writers leave the key out when the value is absent (std::optional members only).
  bool omit_if_absent = false;

  Field or_default(M value = M{}) const {
    Field f = *this;
    f.default_value = std::move(value);
    return f;
  }

  Field omit_when_absent() const {
    Field f = *this;
    f.omit_if_absent = true;
    return f;
  }
};

template <class R, class M>
Field<R, M> field(std::string_view key, M R::*member) {
  return Field<R, M>{key, member, std::nullopt, false};
}

// The record's name in failure texts and log forms: the type's name without its namespaces.
constexpr std::string_view record_name(std::string_view qualified) {
  auto at = qualified.rfind("::");
  return at == std::string_view::npos ? qualified : qualified.substr(at + 2);
}

#define VELMORA_JSON_RECORD(Type, ...)                                                             \
  template <>                                                                                      \
  struct velmora::json::RecordTraits<Type> {                                                       \
    static constexpr std::string_view name = velmora::json::record_name(#Type);                    \
    static auto fields() {                                                                         \
      using R = Type;                                                                              \
      using velmora::json::field;                                                                  \
      return std::make_tuple(__VA_ARGS__);                                                         \
    }                                                                                              \
  }

namespace detail {

template <class T>
concept HasCodec = requires {
  sizeof(Codec<T>);
};

template <class T>
concept IsRecord = requires {
  RecordTraits<T>::name;
};

template <class T>
concept IsTextEnum = requires {
  EnumTraits<T>::kVariants;
};

template <class T>
struct IsOptional : std::false_type {};

template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};

template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
constexpr std::string_view int_form_name() {
  if constexpr (std::is_same_v<T, Usize>) {
    return "usize";
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return "u16";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<T, std::int8_t>) {
    return "i8";
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return "i16";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "i32";
  } else {
    static_assert(std::is_same_v<T, std::int64_t>, "unsupported integer form");
    return "i64";
  }
}

template <class T>
concept IsIntForm = std::is_same_v<T, Usize> ||
    (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>);

std::string describe_float(double value);
std::string variant_expectation(const std::vector<std::string_view>& texts);
void append_log_text(std::string& out, std::string_view text);
void append_log_value(std::string& out, const Value& value);
std::string format_log_double(double value);

template <class F>
auto fields_of() {
  return RecordTraits<F>::fields();
}

}  // namespace detail

// ---- reading ----------------------------------------------------------------------------------

template <class T, class Src>
Result<T> read_as(Src& src);

namespace detail {

template <class T, class Src>
Result<T> read_integer(Src& src) {
  using Raw = std::conditional_t<std::is_same_v<T, Usize>, std::uint64_t, T>;
  constexpr std::string_view kForm = int_form_name<T>();
  auto number = src.read_number(kForm);
  if (!number) {
    return std::unexpected(number.error());
  }
  auto out_of_range = [&](const std::string& text) {
    return std::unexpected(
        src.error("invalid value: integer `" + text + "`, expected " + std::string(kForm)));
  };
  switch (number->kind) {
  case Number::Kind::floating:
    return std::unexpected(src.error("invalid type: floating point `" + describe_float(number->f) +
                                     "`, expected " + std::string(kForm)));
  case Number::Kind::unsigned_int:
    if (number->u > static_cast<std::uint64_t>(std::numeric_limits<Raw>::max())) {
      return out_of_range(std::to_string(number->u));
    }
    return T(static_cast<Raw>(number->u));
  case Number::Kind::signed_int:
    if constexpr (std::is_unsigned_v<Raw>) {
      return out_of_range(std::to_string(number->i));
    } else {
      if (number->i < static_cast<std::int64_t>(std::numeric_limits<Raw>::min()) ||
          number->i > static_cast<std::int64_t>(std::numeric_limits<Raw>::max())) {
        return out_of_range(std::to_string(number->i));
      }
      return T(static_cast<Raw>(number->i));
    }
  }
  return std::unexpected(src.error("invalid number"));
}

template <class T, class Src>
Result<T> read_text_enum(Src& src) {
  auto name = src.read_variant_name();
  if (!name) {
    return std::unexpected(name.error());
  }
  std::vector<std::string_view> texts;
  for (const auto& v : EnumTraits<T>::kVariants) {
    if (v.text == *name) {
      return v.value;
    }
    texts.push_back(v.text);
  }
  return std::unexpected(
      src.error("unknown variant `" + *name + "`, " + variant_expectation(texts)));
}

template <class T, class Src>
Result<std::vector<T>> read_vector(Src& src) {
  if (auto begun = src.begin_seq(); !begun) {
    return std::unexpected(begun.error());
  }
  std::vector<T> out;
  while (true) {
    auto more = src.next_element();
    if (!more) {
      return std::unexpected(more.error());
    }
    if (!*more) {
      break;
    }
    auto element = read_as<T>(src);
    if (!element) {
      return std::unexpected(element.error());
    }
    out.push_back(std::move(*element));
  }
  if (auto ended = src.end_array(); !ended) {
    return std::unexpected(ended.error());
  }
  return out;
}

template <class T, class Src>
Result<T> read_record(Src& src) {
  auto fields = RecordTraits<T>::fields();
  constexpr std::size_t kCount = std::tuple_size_v<decltype(fields)>;
  const std::string_view name = RecordTraits<T>::name;
  auto shape = src.begin_struct(name);
  if (!shape) {
    return std::unexpected(shape.error());
  }
  T out{};
  std::array<bool, kCount> seen{};
  std::optional<std::string> failure;

  if (*shape == Shape::object) {
    while (!failure) {
      auto key = src.next_key();
      if (!key) {
        return std::unexpected(key.error());
      }
      if (!*key) {
        break;
      }
      bool matched = false;
      std::size_t index = 0;
      std::apply(
          [&](auto&... f) {
            (
                [&] {
                  std::size_t i = index++;
                  if (matched || failure || f.key != **key) {
                    return;
                  }
                  matched = true;
                  if (seen[i]) {
                    failure = src.error("duplicate field `" + **key + "`");
                    return;
                  }
                  seen[i] = true;
                  using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                  auto value = read_as<M>(src);
                  if (!value) {
                    failure = value.error();
                    return;
                  }
                  out.*(f.member) = std::move(*value);
                }(),
                ...);
          },
          fields);
      if (!matched && !failure) {
        if (auto skipped = src.skip_value(); !skipped) {
          return std::unexpected(skipped.error());
        }
      }
    }
    if (failure) {
      return std::unexpected(*failure);
    }
    std::size_t index = 0;
    std::apply(
        [&](auto&... f) {
          (
              [&] {
                std::size_t i = index++;
                if (failure || seen[i]) {
                  return;
                }
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                if (f.default_value) {
                  out.*(f.member) = *f.default_value;
                } else if constexpr (IsOptional<M>::value) {
                  out.*(f.member) = std::nullopt;
                } else {
                  failure = src.error("missing field `" + std::string(f.key) + "`");
                }
              }(),
              ...);
        },
        fields);
    if (failure) {
      return std::unexpected(*failure);
    }
    return out;
  }

  // Array shape: one element per field in declared order.
  bool ended = false;
  std::size_t index = 0;
  std::apply(
      [&](auto&... f) {
        (
            [&] {
              std::size_t i = index++;
              if (failure) {
                return;
              }
              if (!ended) {
                auto more = src.next_element();
                if (!more) {
                  failure = more.error();
                  return;
                }
                ended = !*more;
              }
              if (ended) {
                if (f.default_value) {
                  out.*(f.member) = *f.default_value;
                  return;
                }
                failure = src.error("invalid length " + std::to_string(i) + ", expected struct " +
                                    std::string(name) + " with " + std::to_string(kCount) +
                                    (kCount == 1 ? " element" : " elements"));
                return;
              }
              using M = std::remove_cvref_t<decltype(out.*(f.member))>;
              auto value = read_as<M>(src);
              if (!value) {
                failure = value.error();
                return;
              }
              out.*(f.member) = std::move(*value);
            }(),
            ...);
      },
      fields);
  if (failure) {
    return std::unexpected(*failure);
  }
  if (auto closed = src.end_array(); !closed) {
    return std::unexpected(closed.error());
  }
  return out;
}

}  // namespace detail

// Reads one value of form T at the source's current position.
template <class T, class Src>
Result<T> read_as(Src& src) {
  if constexpr (detail::HasCodec<T>) {
    return Codec<T>::read(src);
  } else if constexpr (detail::IsOptional<T>::value) {
    auto is_null = src.take_null();
    if (!is_null) {
      return std::unexpected(is_null.error());
    }
    if (*is_null) {
      return T{std::nullopt};
    }
    auto inner = read_as<typename T::value_type>(src);
    if (!inner) {
      return std::unexpected(inner.error());
    }
    return T{std::move(*inner)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return src.read_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    return src.read_bool();
  } else if constexpr (std::is_same_v<T, double>) {
    auto number = src.read_number("f64");
    if (!number) {
      return std::unexpected(number.error());
    }
    switch (number->kind) {
    case Number::Kind::unsigned_int:
      return static_cast<double>(number->u);
    case Number::Kind::signed_int:
      return static_cast<double>(number->i);
    case Number::Kind::floating:
      return number->f;
    }
    return number->f;
  } else if constexpr (detail::IsIntForm<T>) {
    return detail::read_integer<T>(src);
  } else if constexpr (std::is_same_v<T, Value>) {
    return src.read_any();
  } else if constexpr (detail::IsVector<T>::value) {
    return detail::read_vector<typename T::value_type>(src);
  } else if constexpr (detail::IsTextEnum<T>) {
    return detail::read_text_enum<T>(src);
  } else {
    static_assert(detail::IsRecord<T>, "type has no JSON form");
    return detail::read_record<T>(src);
  }
}

// Reads a T from a value held in memory (keys in ascending byte order, no positions).
template <class T>
Result<T> from_value(const Value& value) {
  ValueSource src(value);
  return read_as<T>(src);
}

// Reads a T straight from JSON text (keys in text order, failures with their position).
template <class T>
Result<T> from_text(std::string_view text) {
  TextSource src(text);
  auto out = read_as<T>(src);
  if (!out) {
    return out;
  }
  if (auto done = src.finish(); !done) {
    return std::unexpected(done.error());
  }
  return out;
}

// ---- writing ----------------------------------------------------------------------------------

template <class T>
void write_as(Writer& w, const T& value);

namespace detail {

template <class T>
void write_record(Writer& w, const T& record) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& member = record.*(f.member);
              using M = std::remove_cvref_t<decltype(member)>;
              if constexpr (IsOptional<M>::value) {
                if (f.omit_if_absent && !member) {
                  return;
                }
              }
              w.key(f.key);
              write_as(w, member);
            }(),
            ...);
      },
      RecordTraits<T>::fields());
  w.end_object();
}

template <class T>
std::string_view enum_text(const T& value) {
  for (const auto& v : EnumTraits<T>::kVariants) {
    if (v.value == value) {
      return v.text;
    }
  }
  return {};
}

}  // namespace detail

template <class T>
void write_as(Writer& w, const T& value) {
  if constexpr (detail::HasCodec<T>) {
    Codec<T>::write(w, value);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value) {
      write_as(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, double>) {
    w.number(value);
  } else if constexpr (std::is_same_v<T, Usize>) {
    w.number(value.value);
  } else if constexpr (detail::IsIntForm<T>) {
    if constexpr (std::is_unsigned_v<T>) {
      w.number(static_cast<std::uint64_t>(value));
    } else {
      w.number(static_cast<std::int64_t>(value));
    }
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(value);
  } else if constexpr (detail::IsVector<T>::value) {
    w.begin_array();
    for (const auto& element : value) {
      write_as(w, element);
    }
    w.end_array();
  } else if constexpr (detail::IsTextEnum<T>) {
    w.string(detail::enum_text(value));
  } else {
    static_assert(detail::IsRecord<T>, "type has no JSON form");
    detail::write_record(w, value);
  }
}

// Compact text, fields in declared order.
template <class T>
std::string to_compact(const T& value) {
  Writer w(Layout::compact);
  write_as(w, value);
  return w.take();
}

// Pretty text (two spaces, no final line feed), fields in declared order.
template <class T>
std::string to_pretty(const T& value) {
  Writer w(Layout::pretty);
  write_as(w, value);
  return w.take();
}

// A record, a list of records or a record that may be absent: the types whose written form is
// their own.
template <class T>
concept Written = detail::IsRecord<T> ||
    ((detail::IsVector<T>::value || detail::IsOptional<T>::value) &&
     detail::IsRecord<typename T::value_type>);

// The record as a value that is written out as its own compact text, fields in declared order:
// how a record travels inside an answer, an event payload or a test hook's answer. Unlike
// to_value, whose object sorts the keys, it keeps the order wherever the value goes.
template <Written T>
Value written(const T& value) {
  return raw_json(to_compact(value));
}

// ---- converting into a value -------------------------------------------------------------------

template <class T>
Value to_value(const T& value) {
  if constexpr (detail::HasCodec<T>) {
    return Codec<T>::to_value(value);
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? to_value(*value) : Value(nullptr);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_same_v<T, Value>) {
    return Value(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::isfinite(value) ? Value(value) : Value(nullptr);
  } else if constexpr (std::is_same_v<T, Usize>) {
    return Value(value.value);
  } else if constexpr (detail::IsIntForm<T>) {
    if constexpr (std::is_unsigned_v<T>) {
      return Value(static_cast<std::uint64_t>(value));
    } else {
      return Value(static_cast<std::int64_t>(value));
    }
  } else if constexpr (detail::IsVector<T>::value) {
    Value out = Value::array();
    for (const auto& element : value) {
      out.push_back(to_value(element));
    }
    return out;
  } else if constexpr (detail::IsTextEnum<T>) {
    return Value(std::string(detail::enum_text(value)));
  } else {
    static_assert(detail::IsRecord<T>, "type has no JSON form");
    Value out = Value::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& member = value.*(f.member);
                using M = std::remove_cvref_t<decltype(member)>;
                if constexpr (detail::IsOptional<M>::value) {
                  if (f.omit_if_absent && !member) {
                    return;
                  }
                }
                out[std::string(f.key)] = to_value(member);
              }(),
              ...);
        },
        RecordTraits<T>::fields());
    return out;
  }
}

// ---- one-line log form ------------------------------------------------------------------------

template <class T>
void append_log(std::string& out, const T& value) {
  if constexpr (detail::HasCodec<T>) {
    Codec<T>::log(out, value);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value) {
      out += "Some(";
      append_log(out, *value);
      out += ")";
    } else {
      out += "None";
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    detail::append_log_text(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    out += detail::format_log_double(value);
  } else if constexpr (std::is_same_v<T, Usize>) {
    out += std::to_string(value.value);
  } else if constexpr (detail::IsIntForm<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<T, Value>) {
    detail::append_log_value(out, value);
  } else if constexpr (detail::IsVector<T>::value) {
    out += "[";
    bool first = true;
    for (const auto& element : value) {
      if (!first) {
        out += ", ";
      }
      first = false;
      append_log(out, element);
    }
    out += "]";
  } else if constexpr (detail::IsTextEnum<T>) {
    for (const auto& v : EnumTraits<T>::kVariants) {
      if (v.value == value) {
        out += v.log_name;
      }
    }
  } else {
    static_assert(detail::IsRecord<T>, "type has no JSON form");
    out += RecordTraits<T>::name;
    out += " { ";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!first) {
                  out += ", ";
                }
                first = false;
                out += f.key;
                out += ": ";
                append_log(out, value.*(f.member));
              }(),
              ...);
        },
        RecordTraits<T>::fields());
    out += " }";
  }
}

// "Name { key: value, ... }", as records appear in log lines.
template <class T>
std::string to_log(const T& value) {
  std::string out;
  append_log(out, value);
  return out;
}

}  // namespace velmora::json
