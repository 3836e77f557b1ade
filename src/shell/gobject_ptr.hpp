#pragma once

#include <glib-object.h>

#include <memory>

namespace tarnwick {

// Owning pointers for GLib and GObject handles; each releases with its library's own call.
struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const noexcept {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const noexcept {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// Takes over a reference that a constructor returned as floating or full.
template <class T>
GObjectPtr<T> adopt(T* p) {
  if (p && g_object_is_floating(p)) g_object_ref_sink(p);
  return GObjectPtr<T>(p);
}

}  // namespace tarnwick
