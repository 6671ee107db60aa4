// The decoders of page messages of both transports (the WebKit script message and the harness's
// WebSocket/stdio line): no input crashes them, what they accept survives its own encoding, they
// agree on a plain call object, and every answer they lead to is JSON the page can read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/shell/bridge_script.h"
#include "records/json/value.h"
#include "tests/harness/wire.h"

namespace {

namespace json = velmora::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bridge_message_fuzz: %s\n", what);
  std::abort();
}

// The arguments of a resolve() call as a JSON array: js_literal output must be JSON.
void check_resolve_script(const json::Value& id, bool ok, const json::Value& value) {
  constexpr std::string_view kHead = "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.resolve(";
  std::string script = velmora::shell::resolve_script(id, ok, value);
  if (!script.starts_with(kHead) || !script.ends_with(")")) {
    fail("resolve script has another shape");
  }
  if (script.find("\xE2\x80\xA8") != std::string::npos ||
      script.find("\xE2\x80\xA9") != std::string::npos) {
    fail("a line separator is left raw in a script");
  }
  auto inner = "[" + script.substr(kHead.size(), script.size() - kHead.size() - 1) + "]";
  auto args = json::parse(inner);
  if (!args || args->size() != 3 || (*args)[0] != id || (*args)[1] != ok || (*args)[2] != value) {
    fail("resolve script arguments do not read back");
  }
}

void check_answer_text(const json::Value& id, bool ok, const json::Value& value) {
  auto answer = json::parse(velmora::harness::answer_text(id, ok, value));
  if (!answer || (*answer)["id"] != id || (*answer)["ok"] != ok ||
      (*answer)[ok ? "result" : "error"] != value) {
    fail("answer text does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string error;
  auto page = velmora::shell::decode_bridge_message(text, &error);
  if (page) {
    if (!(page->id.is_number() || page->id.is_string()) || page->args.is_null()) {
      fail("accepted a page message without id or args");
    }
    json::Value again{
        {"kind", page->kind}, {"id", page->id}, {"cmd", page->cmd}, {"args", page->args}};
    auto back = velmora::shell::decode_bridge_message(json::write_compact(again), &error);
    if (!back || back->kind != page->kind || back->id != page->id || back->cmd != page->cmd ||
        back->args != page->args) {
      fail("page message does not survive its own encoding");
    }
    check_resolve_script(page->id, true, page->args);
  } else if (error.empty()) {
    fail("page message refused without a reason");
  }

  auto call = velmora::harness::decode_call_message(text);
  if (call) {
    if (call->args.is_null()) {
      fail("accepted a call with null args");
    }
    json::Value again{{"id", call->id}, {"cmd", call->cmd}, {"args", call->args}};
    if (call->window) {
      again["window"] = *call->window;
    }
    auto back = velmora::harness::decode_call_message(json::write_compact(again));
    if (!back || back->id != call->id || back->cmd != call->cmd || back->args != call->args ||
        back->window != call->window) {
      fail("call does not survive its own encoding");
    }
    check_answer_text(call->id, true, call->args);
  } else {
    if (!call.error().text.starts_with("invalid message: ")) {
      fail("refusal without its prefix");
    }
    check_answer_text(call.error().id, false, call.error().text);
  }

  // A plain call object is read alike by both transports.
  auto value = json::parse(text);
  if (page && value && value->is_object()) {
    if (!call || call->id != page->id || call->cmd != page->cmd || call->args != page->args) {
      fail("the transports read one call differently");
    }
  }
  return 0;
}
