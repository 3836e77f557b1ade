/* The engine as the window's one small page needs it, for the window and for the benchmarks'
   bare window (C), which must run on the very same settings to be a fair floor. */
#pragma once

#include <webkit2/webkit2.h>

/* Engine switches read from the environment when the first web view starts its processes:
   JavaScriptCore's JIT is not worth its memory for this small page, and drawing without the
   DMA-BUF renderer saves memory and avoids the blank windows some GPU drivers give. A value the
   user has set is kept. */
static inline void tarnwick_set_engine_environment(void) {
  g_setenv("JSC_useJIT", "0", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

/* One small page drawn in software (compositing on the GPU costs the web process about 80 MB and
   blanks the window on some drivers), no back/forward cache, and none of the media, WebGL or
   database machinery the page never uses. Local storage and JavaScript stay on: the page
   remembers its selection there. */
static inline void tarnwick_lean_engine_settings(WebKitSettings* s) {
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_enable_2d_canvas_acceleration(s, FALSE);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_webrtc(s, FALSE);
  webkit_settings_set_enable_media(s, FALSE);
  webkit_settings_set_enable_mediasource(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);
  webkit_settings_set_enable_media_capabilities(s, FALSE);
  webkit_settings_set_enable_encrypted_media(s, FALSE);
  webkit_settings_set_enable_html5_database(s, FALSE);
  webkit_settings_set_enable_fullscreen(s, FALSE);
  webkit_settings_set_enable_site_specific_quirks(s, FALSE);
  webkit_settings_set_enable_smooth_scrolling(s, FALSE);
}

/* One small local page: no page cache worth keeping, and nothing to spell-check. */
static inline void tarnwick_lean_web_context(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context, FALSE);
}
