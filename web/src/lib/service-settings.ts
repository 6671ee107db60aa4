// Addresses and credentials of the maker's services. They are build settings; a test (or a
// developer) replaces any of them before the page starts by setting window.__VELMORA_SERVICES__.

export type ServiceSettings = {
  updateBaseUrl: string;
  customerServiceUrl: string;
  trackingUrl: string;
  appKey: string;
  appSecret: string;
  // The maker's television casting app and this application as the customer-service service
  // knows it.
  tvAppPackageName: string;
  hostPackageName: string;
  productWebsite: string;
  webview2DownloadUrl: string;
  macSupportUrl: string;
  // The web search the television console's tutorial link opens; the query is appended.
  webSearchUrl: string;
  // The STUN server of the in-page WebRTC sender; empty: none.
  stunServerUrl: string;
};

export const kDefaultServiceSettings: ServiceSettings = {
  updateBaseUrl: 'http://api.velmora-cast.example/orvaneapi/api/plugin/v1/appVer',
  customerServiceUrl:
    'https://cs.velmora-cast.example/orvaneapi/api/superc/velmora/config/customerService',
  trackingUrl: 'http://api.velmora-cast.example/api/v2/zero/event/track',
  appKey: 'VMC8K2QZ',
  appSecret: '3f9a1c7e5b2d4f608a1e9c3b7d5f2a40',
  tvAppPackageName: 'tv.zuno.velmora.cast.tv',
  hostPackageName: 'tv.zuno.velmora.cast.pc',
  productWebsite: 'https://www.velmora-cast.example',
  webview2DownloadUrl: 'https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/',
  macSupportUrl: 'https://support.apple.com/zh-cn/macos',
  webSearchUrl: 'https://www.bing.com/search?q=',
  stunServerUrl: 'stun:stun.l.google.com:19302',
};

declare global {
  interface Window {
    __VELMORA_SERVICES__?: Partial<ServiceSettings>;
  }
}

export function serviceSettings(): ServiceSettings {
  const overrides = typeof window === 'undefined' ? undefined : window.__VELMORA_SERVICES__;
  return { ...kDefaultServiceSettings, ...(overrides ?? {}) };
}
