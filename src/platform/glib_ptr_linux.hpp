#pragma once

#include <glib-object.h>

#include <memory>

namespace tarnwick {

// One owning pointer for every GLib handle; the type names the library's own release call.
template <auto Release>
struct GlibRelease {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Release(p);
  }
};
template <class T, auto Release>
using GlibPtr = std::unique_ptr<T, GlibRelease<Release>>;

template <class T>
using GObjectPtr = GlibPtr<T, g_object_unref>;
using GCharPtr = GlibPtr<gchar, g_free>;
using GStrvPtr = GlibPtr<gchar*, g_strfreev>;
using GErrorPtr = GlibPtr<GError, g_error_free>;
using GBytesPtr = GlibPtr<GBytes, g_bytes_unref>;
using GKeyFilePtr = GlibPtr<GKeyFile, g_key_file_unref>;

// Takes over a reference that a constructor returned as floating or full.
template <class T>
GObjectPtr<T> adopt(T* p) {
  if (p && g_object_is_floating(p)) g_object_ref_sink(p);
  return GObjectPtr<T>(p);
}

}  // namespace tarnwick
