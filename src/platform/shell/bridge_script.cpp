// The injected bridge script and the answer and event calls that native code evaluates.
#include "platform/shell/bridge_script.h"

#include "platform/shell/detail/json_text.h"

namespace velmora::shell {

namespace {

// The page-side bridge. Kept small and dependency-free; it must run before any page script.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.__VELMORA_IPC__) { return; }
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.velmora;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  function post(kind, id, cmd, args) {
    handler.postMessage(JSON.stringify({ kind: kind, id: id, cmd: cmd, args: args || {} }));
  }
  var ipc = {
    transport: "webkit",
    windowLabel: __LABEL__,
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        if (!handler) { reject("the native bridge is not available"); return; }
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        var kind = String(cmd).indexOf("plugin:") === 0 ? "plugin" : "invoke";
        try { post(kind, id, String(cmd), args); }
        catch (e) { pending.delete(id); reject(String(e)); }
      });
    },
    listen: function (name, fn) {
      var set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      set.add(fn);
      return function () { set.delete(fn); };
    },
    resolve: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) { return; }
      pending.delete(id);
      if (ok) { p.resolve(value); } else { p.reject(value); }
    },
    event: function (name, payload) {
      var set = listeners.get(name);
      if (!set) { return; }
      Array.from(set).forEach(function (fn) {
        try { fn(payload, name); }
        catch (e) { console.error("[bridge] listener of " + name + " failed", e); }
      });
    }
  };
  Object.defineProperty(window, "__VELMORA_IPC__", { value: Object.freeze(ipc) });
  document.addEventListener("click", function (e) {
    if (e.defaultPrevented) { return; }
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || a.target !== "_blank") { return; }
    var href = a.href || "";
    if (/^(https?:\/\/|mailto:|tel:)/i.test(href)) {
      e.preventDefault();
      ipc.invoke("plugin:shell|open", { path: href });
    }
  }, true);
})();
)JS";

}  // namespace

std::string js_literal(const json::Value& value) {
  std::string text = detail::to_compact(value);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string bridge_script(const std::string& label) {
  std::string script(kBridgeTemplate);
  constexpr std::string_view kSlot = "__LABEL__";
  auto at = script.find(kSlot);
  script.replace(at, kSlot.size(), js_literal(json::Value(label)));
  return script;
}

std::string resolve_script(const json::Value& id, bool ok, const json::Value& value) {
  return "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.resolve(" + js_literal(id) + "," +
         (ok ? "true" : "false") + "," + js_literal(value) + ")";
}

std::string event_script(const std::string& name, const json::Value& payload) {
  return "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.event(" + js_literal(json::Value(name)) +
         "," + js_literal(payload) + ")";
}

std::optional<BridgeMessage> decode_bridge_message(std::string_view json_text, std::string* error) {
  auto value = detail::parse_json(json_text);
  // A page may post the object itself; the native side then sees its JSON text, or a JSON
  // string holding the text (postMessage(JSON.stringify(...))).
  if (value && value->is_string()) {
    value = detail::parse_json(value->get<std::string>());
  }
  if (!value || !value->is_object()) {
    *error = "bridge message is not a JSON object";
    return std::nullopt;
  }
  auto cmd = value->find("cmd");
  auto id = value->find("id");
  if (cmd == value->end() || !cmd->is_string()) {
    *error = "bridge message has no cmd";
    return std::nullopt;
  }
  if (id == value->end() || !(id->is_number() || id->is_string())) {
    *error = "bridge message has no id";
    return std::nullopt;
  }
  BridgeMessage message;
  // value() would throw on a "kind" of another type; the message is still a call.
  auto kind = value->find("kind");
  message.kind = kind != value->end() && kind->is_string() ? kind->get<std::string>() : "invoke";
  message.id = *id;
  message.cmd = cmd->get<std::string>();
  auto args = value->find("args");
  message.args = args == value->end() || args->is_null() ? json::Value::object() : *args;
  return message;
}

}  // namespace velmora::shell
