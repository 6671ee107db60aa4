// Owners of GLib and GObject references: each holder drops the one reference it was given.
// Wrap a "(transfer full)" result at once; never wrap a "(transfer none)" one (it is borrowed).
#pragma once

#include <memory>
#include <string>

#include <glib-object.h>

namespace velmora::base {

// Releases a pointer with `release`, a library function of external linkage.
template <auto release>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    release(p);
  }
};

// Any GObject type (GtkWidget, GFile, WebKitSettings...). A floating reference must be sunk
// (g_object_ref_sink) before it is wrapped.
template <class T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;

using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
// A string, or any block, released with g_free.
using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
// A NULL-terminated array of strings, each freed with the array.
using GStrvPtr = std::unique_ptr<gchar*, FreeWith<g_strfreev>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, FreeWith<g_main_loop_unref>>;
using GSourcePtr = std::unique_ptr<GSource, FreeWith<g_source_unref>>;
// List containers only ("transfer container"): the elements are not freed with them.
using GListPtr = std::unique_ptr<GList, FreeWith<g_list_free>>;
using GSListPtr = std::unique_ptr<GSList, FreeWith<g_slist_free>>;

// For an out-parameter such as `GError** error`: `f(..., out_ptr(holder))` hands the call a
// fresh slot; at the end of the full expression `holder` drops what it had and takes what the
// call wrote there (nothing when it wrote nothing).
template <class Ptr>
class OutPtr {
public:
  explicit OutPtr(Ptr& owner) : owner_(owner) {}

  ~OutPtr() { owner_.reset(raw_); }

  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;

  operator typename Ptr::pointer *() { return &raw_; }

private:
  Ptr& owner_;
  typename Ptr::pointer raw_ = nullptr;
};

template <class Ptr>
OutPtr<Ptr> out_ptr(Ptr& owner) {
  return OutPtr<Ptr>(owner);
}

// The text of a "(transfer full)" string, which is freed; null gives "".
inline std::string take_string(gchar* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// The message of an error, or `fallback` when there is none.
inline std::string error_text(const GErrorPtr& error, const char* fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace velmora::base
