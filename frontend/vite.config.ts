import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { baseAddress, DEFAULT_SERVICE_BASE_URL } from './src/buildSettings.ts';

declare const process: { env: Record<string, string | undefined> };

// Where update information and the installer come from; set when the front end is built (CMake
// passes it).
const serviceBaseUrl = baseAddress(
  'TOVRIN_SERVICE_BASE_URL',
  process.env.TOVRIN_SERVICE_BASE_URL || DEFAULT_SERVICE_BASE_URL,
);
const outDir = process.env.TOVRIN_DIST_DIR || '../dist';

// The build output is embedded into the native program (see CMakeLists.txt), so it goes to
// the repository's dist folder (or the one CMake names) and must not contain inline scripts or
// styles.
export default defineConfig({
  plugins: [react()],
  base: '/',
  define: {
    __TOVRIN_SERVICE_BASE_URL__: JSON.stringify(serviceBaseUrl),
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
  },
});
