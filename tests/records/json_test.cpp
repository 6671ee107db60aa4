#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "records/json/command_args.h"
#include "records/json/lists.h"
#include "records/json/record.h"
#include "records/json/value.h"

namespace {

using velmora::json::from_text;
using velmora::json::from_value;
using velmora::json::parse;
using velmora::json::Usize;
using velmora::json::Value;

struct Inner {
  std::int32_t x = 0;
  std::int32_t radius = 0;
};

enum class Mode { fast, slow, auto_mode };

struct Sample {
  std::optional<std::uint32_t> width;
  std::string name;
  std::optional<std::int32_t> crop_x;
  bool enabled = false;
  std::optional<Inner> inner;
  std::vector<std::string> tags;
  Value data;
  std::optional<Mode> mode;
  std::optional<double> ratio;
  std::optional<std::uint16_t> port;
  std::optional<Usize> count;
  std::optional<std::uint64_t> handle;
};

}  // namespace

VELMORA_JSON_RECORD(Inner, field("x", &R::x), field("radius", &R::radius).or_default(0));

template <>
struct velmora::json::EnumTraits<Mode> {
  static constexpr std::array<Variant<Mode>, 3> kVariants{{{Mode::fast, "fast", "Fast"},
                                                           {Mode::slow, "slow", "Slow"},
                                                           {Mode::auto_mode, "auto", "Auto"}}};
};

VELMORA_JSON_RECORD(Sample,
                    field("width", &R::width),
                    field("name", &R::name),
                    field("crop_x", &R::crop_x),
                    field("enabled", &R::enabled),
                    field("inner", &R::inner),
                    field("tags", &R::tags).or_default(),
                    field("data", &R::data),
                    field("mode", &R::mode),
                    field("ratio", &R::ratio),
                    field("port", &R::port),
                    field("count", &R::count),
                    field("handle", &R::handle));

namespace {

// Reads `args` (JSON text) as a Value and then as Sample, giving the failure text or "ok".
std::string value_read(const std::string& json) {
  auto v = parse(json);
  if (!v) {
    return "parse: " + v.error();
  }
  auto r = from_value<Sample>(*v);
  return r ? "ok" : r.error();
}

std::string text_read(const std::string& json) {
  auto r = from_text<Sample>(json);
  return r ? "ok" : r.error();
}

std::string parse_error(const std::string& json) {
  auto v = parse(json);
  return v ? "ok" : v.error();
}

const std::string kBase = R"("name":"n","enabled":true,"data":null)";

TEST(JsonValueRead, FieldFailureTexts) {
  struct Case {
    std::string json;
    std::string expected;
  };

  const Case cases[] = {
      {"{" + kBase + "}", "ok"},
      {R"({"width":1920.0,)" + kBase + "}", "invalid type: floating point `1920.0`, expected u32"},
      {R"({"width":-1,)" + kBase + "}", "invalid value: integer `-1`, expected u32"},
      {R"({"width":4294967296,)" + kBase + "}",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"width":"1920",)" + kBase + "}", R"(invalid type: string "1920", expected u32)"},
      {R"({"width":29.97,)" + kBase + "}", "invalid type: floating point `29.97`, expected u32"},
      {R"({"width":-0,)" + kBase + "}", "invalid type: floating point `-0.0`, expected u32"},
      {R"({"name":"n","enabled":1,"data":null})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"n","enabled":"true","data":null})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"name":3000,"enabled":true,"data":null})",
       "invalid type: integer `3000`, expected a string"},
      {R"({"name":null,"enabled":true,"data":null})", "invalid type: null, expected a string"},
      {R"({"name":"a\"b\\c\n","enabled":true,"data":null,"crop_x":"q\"\t"})",
       R"(invalid type: string "q\"\t", expected i32)"},
      {R"({"port":70000,)" + kBase + "}", "invalid value: integer `70000`, expected u16"},
      {R"({"port":65535,)" + kBase + "}", "ok"},
      {R"({"count":-2,)" + kBase + "}", "invalid value: integer `-2`, expected usize"},
      {R"({"handle":18446744073709551615,)" + kBase + "}", "ok"},
      {R"({"handle":18446744073709551616,)" + kBase + "}",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"crop_x":-2147483648,)" + kBase + "}", "ok"},
      {R"({"crop_x":2147483648,)" + kBase + "}",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"ratio":3,)" + kBase + "}", "ok"},
      {R"({"ratio":"3",)" + kBase + "}", R"(invalid type: string "3", expected f64)"},
      {R"({"mode":"Fast",)" + kBase + "}",
       "unknown variant `Fast`, expected one of `fast`, `slow`, `auto`"},
      {R"({"mode":{"slow":null},)" + kBase + "}", "ok"},
      {R"({"mode":{"slow":1},)" + kBase + "}", "invalid type: integer `1`, expected unit variant"},
      {R"({"mode":{},)" + kBase + "}", "invalid value: map, expected map with a single key"},
      {R"({"mode":5,)" + kBase + "}", "invalid type: integer `5`, expected string or map"},
      {R"({"tags":null,)" + kBase + "}", "invalid type: null, expected a sequence"},
      {R"({"tags":["a",1],)" + kBase + "}", "invalid type: integer `1`, expected a string"},
      {R"({"inner":true,)" + kBase + "}", "invalid type: boolean `true`, expected struct Inner"},
      {R"({"inner":{"radius":1},)" + kBase + "}", "missing field `x`"},
      {R"({"inner":[1],)" + kBase + "}", "ok"},
      {R"({"inner":[],)" + kBase + "}", "invalid length 0, expected struct Inner with 2 elements"},
      {R"({"inner":[1,2,3],)" + kBase + "}", "invalid length 3, expected fewer elements in array"},
      {R"({"inner":{"x":1,"radius":null},)" + kBase + "}", "invalid type: null, expected i32"},
      // Keys are visited in ascending byte order: "crop_x" sorts before "width".
      {R"({"width":-5,"crop_x":"x",)" + kBase + "}", R"(invalid type: string "x", expected i32)"},
      {R"({"enabled":true,"data":1})", "missing field `name`"},
      {R"({"name":"n","enabled":true})", "missing field `data`"},
      {R"({"monitorIndex":1,"WIDTH":"x",)" + kBase + "}", "ok"},
      {"null", "invalid type: null, expected struct Sample"},
      {R"("s")", R"(invalid type: string "s", expected struct Sample)"},
      {"[]", "invalid length 0, expected struct Sample with 12 elements"},
      // "tags" has a default, so the first missing element is the seventh, "data".
      {R"([null,"n",null,true,null])", "invalid length 6, expected struct Sample with 12 elements"},
      {R"([null,"n",null,true,null,[],null,null,null,null,null,null])", "ok"},
      {R"([null,"n",null,true,null,[],null,null,null,null,null,null,1])",
       "invalid length 13, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_read(c.json), c.expected) << c.json;
  }
}

TEST(JsonTextRead, FailuresCarryPositionsAndTextOrder) {
  struct Case {
    std::string json;
    std::string expected;
  };

  const Case cases[] = {
      {"{" + kBase + "}", "ok"},
      {"{" + kBase + "}x", "trailing characters at line 1 column 40"},
      {"{" + kBase + "}  \n ", "ok"},
      {R"({"name":"a","name":"b","enabled":true,"data":null})",
       "duplicate field `name` at line 1 column 19"},
      // From text, keys are visited in text order: "width" fails before "crop_x".
      {R"({"width":-5,"crop_x":"x",)" + kBase + "}",
       "invalid value: integer `-5`, expected u32 at line 1 column 11"},
      {std::string(R"({"enabled":true,)") + "\n" + R"("data":1})",
       "missing field `name` at line 2 column 9"},
      {R"({"bogus":[1,{"a":nul}],)" + kBase + "}", "expected ident at line 1 column 21"},
      {R"({"bogus":[1,2,],)" + kBase + "}", "trailing comma at line 1 column 15"},
      {R"([null,"n",null,true,null,[],null,null,null,null,null,null,1])",
       "trailing characters at line 1 column 59"},
      {R"([null,"n"])",
       "invalid length 2, expected struct Sample with 12 elements at line 1 column 10"},
      {R"({"width":nul})", "expected ident at line 1 column 13"},
      {R"({"width":nu)", "EOF while parsing a value at line 1 column 11"},
      {R"({"inner":{"x":1},)" + kBase + "}", "ok"},
      {R"({"width":1920.0})",
       "invalid type: floating point `1920.0`, expected u32 at line 1 column 15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_read(c.json), c.expected) << c.json;
  }
}

TEST(JsonParse, SyntaxFailureTexts) {
  struct Case {
    std::string json;
    std::string expected;
  };

  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"?", "expected value at line 1 column 1"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\u12")", "invalid escape at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.json), c.expected) << c.json;
  }
}

TEST(JsonParse, NumberKindsAndValues) {
  auto v = parse(R"([0,18446744073709551615,18446744073709551616,-1,-9223372036854775808,
                     -9223372036854775809,1.5,1e2,-0,1e-400])");
  ASSERT_TRUE(v) << v.error();
  const auto& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_integer() && !a[3].is_number_unsigned());
  EXPECT_EQ(a[4].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_TRUE(a[8].is_number_float());
  EXPECT_TRUE(std::signbit(a[8].get<double>()));
  EXPECT_EQ(a[9].get<double>(), 0.0);
}

TEST(JsonParse, RepeatedKeyKeepsLastAndStringsDecode) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"s":"\u00e9\ud83d\ude00\/\"","é":true})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["b"], 3);
  EXPECT_EQ((*v)["s"].get<std::string>(), "é😀/\"");
  EXPECT_EQ(velmora::json::write_compact(*v), R"({"a":2,"b":3,"s":"é😀/\"","é":true})");
}

TEST(JsonParse, RecursionLimitIs127Levels) {
  auto nest = [](int n) {
    return std::string(n, '[') + std::string(n, ']');
  };
  EXPECT_TRUE(parse(nest(127)));
  EXPECT_EQ(parse_error(nest(128)), "recursion limit exceeded at line 1 column 128");
  auto deep_record = std::string(R"({"bogus":)") + nest(127) + "," + kBase + "}";
  EXPECT_EQ(text_read(deep_record), "recursion limit exceeded at line 1 column 136");
  EXPECT_EQ(text_read(std::string(R"({"bogus":)") + nest(126) + "," + kBase + "}"), "ok");
}

TEST(JsonWrite, NumbersAndStrings) {
  struct Case {
    double value;
    std::string text;
  };

  const Case cases[] = {{30.0, "30.0"},
                        {0.1, "0.1"},
                        {1e20, "1e20"},
                        {1e21, "1e21"},
                        {1.5e-7, "1.5e-7"},
                        {1e16, "1e16"},
                        {1e15, "1000000000000000.0"},
                        {0.00001, "0.00001"},
                        {1e-6, "1e-6"},
                        {-2.5, "-2.5"},
                        {0.0, "0.0"},
                        {-0.0, "-0.0"},
                        {123456.789, "123456.789"},
                        {std::nan(""), "null"},
                        {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    EXPECT_EQ(velmora::json::format_double(c.value), c.text);
    EXPECT_EQ(velmora::json::write_compact(Value(c.value)), c.text);
  }
  EXPECT_EQ(velmora::json::write_compact(Value("a\t\x01/é\"\\\b\f\r\n\x1f")),
            R"("a\t\u0001/é\"\\\b\f\r\n\u001f")");
}

TEST(JsonWrite, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // A file's text or name need not be UTF-8; the written text must be, in keys too.
  struct Case {
    std::string in;
    std::string out;
  };

  const Case cases[] = {{"a\xff"
                         "b",
                         "\"a\uFFFDb\""},
                        {"\xe4\xbd", "\"\uFFFD\""},        // a sequence cut short is one U+FFFD
                        {"\xc0\xaf", "\"\uFFFD\uFFFD\""},  // overlong
                        {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // a surrogate
                        {"你\x80\n", "\"你\uFFFD\\n\""}};
  for (const auto& c : cases) {
    EXPECT_EQ(velmora::json::write_compact(Value(c.in)), c.out);
    auto keyed = velmora::json::write_compact(Value{{c.in, 1}});
    EXPECT_EQ(keyed, "{" + c.out + ":1}");
    EXPECT_TRUE(velmora::json::parse(keyed).has_value()) << keyed;
  }
}

TEST(JsonWrite, PrettyAndCompactLayouts) {
  auto v = parse(R"({"list":[{"a":1,"b":[]},"x"],"empty":{},"z":null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(velmora::json::write_compact(*v),
            R"({"empty":{},"list":[{"a":1,"b":[]},"x"],"z":null})");
  EXPECT_EQ(velmora::json::write_pretty(*v), "{\n"
                                             "  \"empty\": {},\n"
                                             "  \"list\": [\n"
                                             "    {\n"
                                             "      \"a\": 1,\n"
                                             "      \"b\": []\n"
                                             "    },\n"
                                             "    \"x\"\n"
                                             "  ],\n"
                                             "  \"z\": null\n"
                                             "}");
  EXPECT_EQ(velmora::json::write_pretty(Value::array()), "[]");
  EXPECT_EQ(velmora::json::write_pretty(Value::array({"a"})), "[\n  \"a\"\n]");
  EXPECT_EQ(velmora::json::write_pretty(*parse(R"([{"k":1}])")), "[\n  {\n    \"k\": 1\n  }\n]");
}

TEST(JsonRecord, WritesDeclaredOrderAndConvertsSorted) {
  Sample s;
  s.width = 1920;
  s.name = "tv";
  s.enabled = true;
  s.inner = Inner{-4, 0};
  s.tags = {"a"};
  s.data = Value::object();
  s.mode = Mode::auto_mode;
  s.ratio = std::nan("");
  s.count = Usize(7);
  EXPECT_EQ(
      velmora::json::to_compact(s),
      R"({"width":1920,"name":"tv","crop_x":null,"enabled":true,"inner":{"x":-4,"radius":0},)"
      R"("tags":["a"],"data":{},"mode":"auto","ratio":null,"port":null,"count":7,"handle":null})");
  EXPECT_EQ(
      velmora::json::write_compact(velmora::json::to_value(s)),
      R"({"count":7,"crop_x":null,"data":{},"enabled":true,"handle":null,"inner":{"radius":0,"x":-4},)"
      R"("mode":"auto","name":"tv","port":null,"ratio":null,"tags":["a"],"width":1920})");
  auto back = from_text<Sample>(velmora::json::to_pretty(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 1920u);
  EXPECT_EQ(back->mode, Mode::auto_mode);
  EXPECT_EQ(back->inner->x, -4);
}

TEST(JsonRecord, LogForm) {
  Sample s;
  s.width = 1920;
  s.name = "a\"\\\n\x01";
  s.data = *parse(R"({"k":[1,"x",null,true,1.5],"e":{}})");
  s.mode = Mode::slow;
  s.ratio = 30.0;
  s.tags = {"t"};
  EXPECT_EQ(velmora::json::to_log(s),
            R"(Sample { width: Some(1920), name: "a\"\\\n\u{1}", crop_x: None, enabled: false, )"
            R"(inner: None, tags: ["t"], data: Object {"e": Object {}, "k": Array [Number(1), )"
            R"(String("x"), Null, Bool(true), Number(1.5)]}, mode: Some(Slow), ratio: Some(30.0), )"
            R"(port: None, count: None, handle: None })");
}

TEST(JsonCommandArgs, ReadingNamedArguments) {
  using velmora::json::CommandPayload;
  using velmora::json::read_command_arg;
  using velmora::json::read_optional_command_arg;
  CommandPayload empty = Value::object();
  CommandPayload array = Value::array({1, 2});
  CommandPayload bytes = velmora::json::RawBytes{1, 2};
  CommandPayload nulls = *parse(R"({"config":null,"index":null,"extra":1})");

  EXPECT_EQ(read_command_arg<Sample>("start_mirroring", "config", empty).error(),
            "invalid args `config` for command `start_mirroring`: command start_mirroring missing "
            "required key config");
  EXPECT_EQ(read_command_arg<Sample>("start_mirroring", "config", nulls).error(),
            "invalid args `config` for command `start_mirroring`: invalid type: null, expected "
            "struct Sample");
  EXPECT_EQ(read_command_arg<Sample>("start_mirroring", "config", array).error(),
            "invalid args `config` for command `start_mirroring`: command start_mirroring missing "
            "required key config");
  EXPECT_EQ(read_command_arg<std::string>("x", "path", bytes).error(),
            "invalid args `path` for command `x`: command x expected a value for key path but the "
            "IPC call used a bytes payload");
  EXPECT_FALSE(read_optional_command_arg<std::uint32_t>("x", "index", nulls).value());
  EXPECT_FALSE(read_optional_command_arg<std::uint32_t>("x", "index", array).value());
  EXPECT_FALSE(read_optional_command_arg<std::uint32_t>("x", "index", bytes));
  EXPECT_EQ(read_optional_command_arg<std::uint32_t>("x", "extra", nulls).value(), 1u);
  EXPECT_EQ(read_optional_command_arg<bool>("x", "extra", nulls).error(),
            "invalid args `extra` for command `x`: invalid type: integer `1`, expected a boolean");
}

}  // namespace

namespace {

TEST(JsonLists, WritersAndArgumentReader) {
  using namespace velmora::json;
  const std::vector<std::string> texts = {"a", "é\"", ""};
  EXPECT_EQ(write_string_list(texts), R"(["a","é\"",""])");
  EXPECT_EQ(write_string_list_pretty(std::vector<std::string>{"a"}), "[\n  \"a\"\n]");
  EXPECT_EQ(write_string_list_pretty(std::vector<std::string>{}), "[]");
  EXPECT_EQ(write_byte_list(std::vector<std::uint8_t>{0, 127, 255}), "[0,127,255]");
  const std::vector<Value> values = {Value::object(), *parse(R"({"b":[1],"a":null})")};
  EXPECT_EQ(write_value_list_pretty(values),
            "[\n  {},\n  {\n    \"a\": null,\n    \"b\": [\n      1\n    ]\n  }\n]");
  EXPECT_EQ(write_compact(string_vec_to_value(texts)), R"(["a","é\"",""])");

  CommandPayload args = *parse(R"({"args":["shell","ls"],"logs":"x","bad":["a",2]})");
  EXPECT_EQ(read_string_list_arg("execute_adb_command", "args", args).value(),
            (std::vector<std::string>{"shell", "ls"}));
  EXPECT_EQ(read_string_list_arg("auto_save_webrtc_log", "logs", args).error(),
            "invalid args `logs` for command `auto_save_webrtc_log`: invalid type: string \"x\", "
            "expected a sequence");
  EXPECT_EQ(read_string_list_arg("c", "bad", args).error(),
            "invalid args `bad` for command `c`: invalid type: integer `2`, expected a string");
}

}  // namespace

namespace {

TEST(JsonRawValue, KeepsItsTextInsideAnyLayout) {
  using namespace velmora::json;
  Value answer = Value::object();
  answer["result"] = raw_json(R"({"z":1,"a":[true]})");
  EXPECT_TRUE(is_raw_json(answer["result"]));
  EXPECT_EQ(write_compact(answer), R"({"result":{"z":1,"a":[true]}})");
  EXPECT_FALSE(is_raw_json(Value::binary({1, 2})));
  EXPECT_EQ(write_compact(Value::binary({1, 2})), "[1,2]");
}

TEST(JsonBinaryValue, IsWrittenAsTheArrayOfItsBytes) {
  using namespace velmora::json;
  std::vector<std::uint8_t> every(256);
  std::string expected = "[";
  for (int b = 0; b < 256; ++b) {
    every[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    expected += (b ? "," : "") + std::to_string(b);
  }
  expected += "]";
  EXPECT_EQ(write_compact(Value::binary(every)), expected);
  EXPECT_EQ(write_compact(Value::binary({})), "[]");
  Value inside = {{"a", Value::binary({0, 9, 10, 99, 100, 255})}, {"b", 1}};
  EXPECT_EQ(write_compact(inside), R"({"a":[0,9,10,99,100,255],"b":1})");
  EXPECT_EQ(write_pretty(Value::array({Value::binary({7, 200})})),
            "[\n  [\n    7,\n    200\n  ]\n]");
}

}  // namespace
