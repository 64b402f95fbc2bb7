import { defineConfig } from "vitest/config";
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));

// The account settings come from the CMake cache (ACCOUNT_ENDPOINT, ACCOUNT_PUBLISHABLE_KEY,
// CLAIM_PAGE_ADDRESS), written to <build>/panel-settings.json; without that file the page gets
// the same defaults as CMake's, the local account service.
const accountDefaults = {
  ACCOUNT_ENDPOINT: "http://127.0.0.1:54321",
  ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_TaveluneLocalDevelopmentKey0001",
  CLAIM_PAGE_ADDRESS: "http://127.0.0.1:54321/claim",
};

function accountSettings(): typeof accountDefaults {
  const file = process.env.TAVELUNE_PANEL_SETTINGS;
  const settings = { ...accountDefaults };
  if (file && existsSync(file)) Object.assign(settings, JSON.parse(readFileSync(file, "utf8")));
  settings.ACCOUNT_ENDPOINT = settings.ACCOUNT_ENDPOINT.replace(/\/+$/, "");
  return settings;
}

const account = accountSettings();

export default defineConfig({
  root,
  base: "/",
  define: {
    __ACCOUNT_ENDPOINT__: JSON.stringify(account.ACCOUNT_ENDPOINT),
    __ACCOUNT_PUBLISHABLE_KEY__: JSON.stringify(account.ACCOUNT_PUBLISHABLE_KEY),
    __CLAIM_PAGE_ADDRESS__: JSON.stringify(account.CLAIM_PAGE_ADDRESS),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    // One script module and one stylesheet, nothing inlined.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  test: { include: ["src/**/*.test.ts"], environment: "node" },
});
