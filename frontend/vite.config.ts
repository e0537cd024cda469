import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import {
  baseAddress,
  contentSecurityPolicy,
  DEFAULT_GEMINI_API_BASE_URL,
  DEFAULT_SERVICE_BASE_URL,
} from './src/buildSettings.ts';

declare const process: { env: Record<string, string | undefined> };

// Where drafts, model lists, update information and the installer come from; set when the front end is built (CMake passes them).
const serviceBaseUrl = baseAddress(
  'TOVRIN_SERVICE_BASE_URL',
  process.env.TOVRIN_SERVICE_BASE_URL || DEFAULT_SERVICE_BASE_URL,
);
const geminiApiBaseUrl = baseAddress(
  'TOVRIN_GEMINI_API_BASE_URL',
  process.env.TOVRIN_GEMINI_API_BASE_URL || DEFAULT_GEMINI_API_BASE_URL,
);

// The built page carries its content policy as a meta element (the served files are embedded
// unchanged). The development server gets none: its module reloading needs other connections.
function contentPolicy(): Plugin {
  return {
    name: 'tovrin-content-policy',
    apply: 'build',
    transformIndexHtml(html) {
      const charset = '<meta charset="UTF-8" />';
      if (!html.includes(charset)) throw new Error('index.html lost its charset element');
      const policy = contentSecurityPolicy(serviceBaseUrl, geminiApiBaseUrl);
      return html.replace(charset, `${charset}\n    <meta http-equiv="Content-Security-Policy" content="${policy.replaceAll('&', '&amp;').replaceAll('"', '&quot;')}" />`);
    },
  };
}

const outDir = process.env.TOVRIN_DIST_DIR || '../dist';

// The build output is embedded into the native program (see CMakeLists.txt), so it goes to
// the repository's dist folder (or the one CMake names) and must not contain inline scripts or
// styles.
export default defineConfig({
  plugins: [react(), contentPolicy()],
  base: '/',
  define: {
    __TOVRIN_SERVICE_BASE_URL__: JSON.stringify(serviceBaseUrl),
    __TOVRIN_GEMINI_API_BASE_URL__: JSON.stringify(geminiApiBaseUrl),
  },
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test-setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    // The tests wait for events, not for clocks (src/testUntil.ts); these only end a test that
    // hangs, so they sit far beyond any run, even one on a machine busy with other work.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
