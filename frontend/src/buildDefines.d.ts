// Replaced by the build (vite.config.ts `define`).
declare const __TOVRIN_SERVICE_BASE_URL__: string;
declare const __TOVRIN_GEMINI_API_BASE_URL__: string;
