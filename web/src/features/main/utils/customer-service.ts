// The customer-service configuration request: where the QR code of the support group lives.

import { serviceSettings } from '@/lib/service-settings';
import { httpFetch } from '@/lib/shell';

export function customerServiceBody() {
  const settings = serviceSettings();
  return {
    developer: {
      apikey: settings.appKey,
      secretkey: settings.appSecret,
      packagename: settings.tvAppPackageName,
      vercode: 1688,
      vername: '2.11.1688',
      dynamicCode: 3,
    },
    device: {
      brand: 'PC',
      clientType: 'PC',
      dnum: 'PC_CLIENT_DEFAULT',
      mac: '00:00:00:00:00:00',
      ovMac: '00:00:00:00:00:00',
      ovWifiMac: '00:00:00:00:00:00',
      manufacturer: 'PC',
      model: 'PC',
      deviceVersion: '1',
    },
    param: { channelCode: 'GENERAL', versionCode: 1688 },
    user: { userId: '', userToken: '', nickname: '' },
    runtime: {
      sdkVersion: 2.953007,
      sdkCID: 'PC_CLIENT_DEFAULT',
      runtimeID: '',
      hostPackageName: settings.hostPackageName,
      hostVersion: 1688,
      hostChannel: 'GENERAL',
      snCode: '',
    },
  };
}

// The QR image's address, or '' when the service gave none.
export async function fetchCustomerServiceQr(): Promise<string> {
  try {
    const response = await httpFetch({
      url: serviceSettings().customerServiceUrl,
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(customerServiceBody()),
    });
    if (response.status < 200 || response.status > 299) {
      return '';
    }
    const reply = JSON.parse(response.body) as { code?: unknown; data?: unknown };
    if (reply?.code === 0 && typeof reply.data === 'string' && reply.data !== '') {
      return reply.data;
    }
    console.error('Unexpected API response structure or error code');
    return '';
  } catch (error) {
    console.error('Failed to fetch customer service QR code:', String(error));
    return '';
  }
}

// Only addresses a browser can show as an image without running anything.
export function isDisplayableImageUrl(url: string): boolean {
  try {
    const protocol = new URL(url).protocol;
    return protocol === 'https:' || protocol === 'http:' || url.startsWith('data:image/');
  } catch {
    return false;
  }
}
