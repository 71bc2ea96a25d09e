/** The version the native build also carries; package.json is its single source. */
export const appVersion: string = __APP_VERSION__;

/** The support address shown on the information pages and used as the mail recipient. */
export const supportEmailAddress = 'support@veltrow.app';
