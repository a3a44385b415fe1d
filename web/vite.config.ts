import { defineConfig } from "vite";

// The host serves dist/ from memory under a strict policy: no inline script anywhere, so the
// module-preload helper stays out and every script is a file of its own.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
});
