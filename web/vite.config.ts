import { defineConfig } from "vitest/config";
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { platformLabel } from "./src/platform";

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

// The console the manager installs is pinned in its package.json; the About card names that
// version, so it cannot drift from what users actually get.
const CONSOLE_PACKAGE = "@siteboon/claude-code-ui";

function pinnedConsoleVersion(): string {
  const file = fileURLToPath(new URL("../resources/app-tools/cloudcli/package.json", import.meta.url));
  const v: unknown = JSON.parse(readFileSync(file, "utf8")).dependencies?.[CONSOLE_PACKAGE];
  if (typeof v !== "string" || !/^\d+\.\d+\.\d+$/.test(v)) {
    throw new Error(`${file}: ${CONSOLE_PACKAGE} must be pinned to one exact version, not ${JSON.stringify(v)}`);
  }
  return v;
}

// The page is built where the app is built, so the build machine's platform is the app's.
const buildFacts = {
  TAVELUNE_PLATFORM: platformLabel(process.platform),
  TAVELUNE_CONSOLE_VERSION: pinnedConsoleVersion(),
};

// Fills %NAME% in index.html, so the static texts are right before any script runs.
function buildFactsInHtml(): Plugin {
  return {
    name: "tavelune-build-facts",
    enforce: "pre",
    transformIndexHtml(html) {
      return html.replace(/%(TAVELUNE_[A-Z_]+)%/g, (whole, key: string) => {
        if (!(key in buildFacts)) throw new Error(`index.html: unknown placeholder ${whole}`);
        return buildFacts[key as keyof typeof buildFacts];
      });
    },
  };
}

export default defineConfig({
  root,
  base: "/",
  plugins: [buildFactsInHtml()],
  define: {
    __APP_PLATFORM__: JSON.stringify(buildFacts.TAVELUNE_PLATFORM),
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
