/** The version the user sees and the update check sends; equal to the native side's version. */
export const APP_VERSION = '1.0.0';

/** The maker's support channel, opened from the Version menu and the settings dialog. */
export const SUPPORT_CHANNEL_URL = 'https://t.me/tovrin_support';

/** The maker's generation and update service, without a trailing "/"; set when the front end is built. */
export const SERVICE_BASE_URL: string = __TOVRIN_SERVICE_BASE_URL__;
