/** The version the user sees and the update check sends; equal to the native side's version. */
export const APP_VERSION = '1.0.0';

/** The maker's support channel, opened from the Version menu and the settings dialog. */
export const SUPPORT_CHANNEL_URL = 'https://t.me/tovrin_support';
