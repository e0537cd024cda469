// Replaced by the build (vite.config.ts `define`).
declare const __TOVRIN_SERVICE_BASE_URL__: string;
