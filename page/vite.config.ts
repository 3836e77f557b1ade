/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

export default defineConfig({
  // The native shell serves these files from its own URI scheme, so every URL must be relative.
  base: './',
  plugins: [preact({ prerender: { enabled: false } })],
  // The tests read the native bridge scripts beside the core's sources.
  server: { fs: { allow: ['.', '../src/bridge'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Keep the logo a real file instead of a data URL inside the bundle.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    setupFiles: ['tests/setup.ts'],
  },
});
