// The page's own WebDAV client over fetch: the peers (televisions, other computers' media
// libraries and transfer inboxes) are reached straight from the page.

import {
  createResponseScanner,
  type DavResponse,
  scanResponses,
} from '@/features/files/api/multistatus-scan';
import type { DavEntry } from '@/features/files/types/webdav';
import { basicAuthorization } from '@/features/files/utils/credentials';
import { davChildPath, encodeDavUrl, normalizeForCompare } from '@/features/files/utils/dav-paths';

// A peer's answer outside 2xx; `status` lets the screens tell a login refusal (401) apart.
export class DavHttpError extends Error {
  readonly status: number;
  readonly statusText: string;

  constructor(method: string, path: string, status: number, statusText: string) {
    super(`${method} ${path}: HTTP ${status}${statusText === '' ? '' : ` ${statusText}`}`);
    this.name = 'DavHttpError';
    this.status = status;
    this.statusText = statusText;
  }
}

export type DavClient = {
  readonly baseUrl: string;
  list(path: string): Promise<DavEntry[]>;
  getBytes(path: string): Promise<Uint8Array>;
  getText(path: string): Promise<string>;
  put(path: string, body: BodyInit, headers?: Record<string, string>): Promise<void>;
  mkcol(path: string, options?: { parents?: boolean }): Promise<void>;
  remove(path: string): Promise<void>;
  move(from: string, to: string): Promise<void>;
};

export type DavCredentials = { username?: string; password?: string };

const kPropfindBody =
  '<?xml version="1.0" encoding="utf-8"?>' +
  '<d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getcontentlength/>' +
  '<d:getlastmodified/><d:getetag/></d:prop></d:propfind>';

const kDav = 'DAV:';

function firstText(parent: Element, local: string): string {
  const found = parent.getElementsByTagNameNS(kDav, local)[0];
  return found?.textContent?.trim() ?? '';
}

// A path of these characters is its own URL path: no dot segments, nothing the URL parser
// escapes, rewrites or cuts (spaces, quotes, "?", "#", "\\", non-ASCII).
const kPlainPath = /^\/(?!\/)[A-Za-z0-9\-_~!$&'()*+,;=:@%/.]*$/;
const kDotSegment = /\/\.|%2e/i;

function hrefPath(href: string): string {
  if (kPlainPath.test(href) && !kDotSegment.test(href)) {
    return href;
  }
  try {
    return new URL(href, 'http://peer.invalid').pathname;
  } catch {
    return href;
  }
}

// The characters of kPlainPath but "%".
const kPlainChar = new Uint8Array(128);
for (const char of "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_~!$&'()*+,;=:@/.") {
  kPlainChar[char.charCodeAt(0)] = 1;
}

// Where the last segment of an href that is its own path and its own compared form starts (after
// its last "/"): plain, no escape, no "//", no dot segment and no trailing "/" (but "/" itself).
// -1 for any other href, which takes the general road. One pass, where a listing's 10,000 hrefs
// would each be tested by three patterns.
function plainSegmentStart(href: string): number {
  const length = href.length;
  if (length === 0 || href.charCodeAt(0) !== 47) {
    return -1;
  }
  let slash = 0;
  for (let index = 1; index < length; index += 1) {
    const code = href.charCodeAt(index);
    if (code >= 128 || kPlainChar[code] === 0) {
      return -1;
    }
    if (code === 47 || code === 46) {
      if (slash === index - 1) {
        return -1;
      }
      if (code === 47) {
        slash = index;
      }
    }
  }
  return length > 1 && slash === length - 1 ? -1 : slash + 1;
}

function lastSegment(path: string): string {
  let end = path.length;
  while (end > 0 && path.charCodeAt(end - 1) === 47) {
    end -= 1;
  }
  return path.slice(path.lastIndexOf('/', end - 1) + 1, end);
}

// Most names hold no escape: they are their own decoded form.
function decodeSegment(segment: string): string {
  if (!segment.includes('%')) {
    return segment;
  }
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

function withoutQuotes(etag: string): string {
  const from = etag.charCodeAt(0) === 34 ? 1 : 0;
  const to =
    etag.length > from && etag.charCodeAt(etag.length - 1) === 34 ? etag.length - 1 : etag.length;
  return from === 0 && to === etag.length ? etag : etag.slice(from, to);
}

function withoutTvRoot(path: string): string {
  if (path === '/ov_files' || path.startsWith('/ov_files/')) {
    const rest = path.slice('/ov_files'.length);
    return rest === '' ? '/' : rest;
  }
  return path;
}

// The listed directory's entries from a Depth 1 multistatus, one response at a time. An entry's
// filename is the listed directory + its decoded last href segment, whether the server answers
// hrefs from its own root or with the "/ov_files" prefix; the directory itself keeps the listed
// path.
function listingOf(listedPath: string) {
  const listed = normalizeForCompare(listedPath);
  const otherSelf = normalizeForCompare(withoutTvRoot(listed));
  const selfName = lastSegment(listed);
  const childPrefix = davChildPath(listedPath, '');
  const entries: DavEntry[] = [];
  const add = (response: DavResponse) => {
    const { href } = response;
    if (href === '') {
      return;
    }
    const start = plainSegmentStart(href);
    const path = start < 0 ? hrefPath(href) : href;
    const segment = start < 0 ? decodeSegment(lastSegment(path)) : href.slice(start);
    const compared = segment === '' || start >= 0 ? path : normalizeForCompare(path);
    const isSelf = segment === '' || compared === listed || compared === otherSelf;
    const size = Number.parseInt(response.contentLength, 10);
    entries.push({
      basename: isSelf ? selfName : segment,
      filename: isSelf ? listedPath : childPrefix + segment,
      type: response.collection ? 'directory' : 'file',
      size: Number.isFinite(size) ? size : 0,
      lastmod: response.lastModified,
      etag: withoutQuotes(response.etag),
    });
  };
  return { entries, add };
}

// The scan may give up part way: what it handed so far is dropped.
function parsedAsXml(xml: string, listedPath: string): DavEntry[] {
  const listing = listingOf(listedPath);
  multistatusResponses(xml).forEach(listing.add);
  return listing.entries;
}

export function parseMultistatus(xml: string, listedPath: string): DavEntry[] {
  const listing = listingOf(listedPath);
  return scanResponses(xml, listing.add) ? listing.entries : parsedAsXml(xml, listedPath);
}

// parseMultistatus over a body read as it arrives: a listing of 10,000 entries is some 3 MB, and
// scanned piece by piece only its last piece is left once it has all come. The bytes are kept for
// the XML parser, which reads the text a whole body would give.
export async function readMultistatus(
  body: ReadableStream<Uint8Array> | null,
  listedPath: string,
): Promise<DavEntry[]> {
  const listing = listingOf(listedPath);
  const scanner = createResponseScanner(listing.add);
  const decoder = new TextDecoder();
  const chunks: Uint8Array[] = [];
  let scanning = true;
  if (body !== null) {
    const reader = body.getReader();
    for (let read = await reader.read(); !read.done; read = await reader.read()) {
      chunks.push(read.value);
      if (scanning) {
        scanning = scanner.push(decoder.decode(read.value, { stream: true }));
      }
    }
  }
  if (scanning && scanner.end(decoder.decode())) {
    return listing.entries;
  }
  const whole = new TextDecoder();
  let xml = '';
  for (const chunk of chunks) {
    xml += whole.decode(chunk, { stream: true });
  }
  return parsedAsXml(xml + whole.decode(), listedPath);
}

// The responses as the XML parser reads them: any document the scan gives up on.
export function multistatusResponses(xml: string): DavResponse[] {
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) {
    throw new Error('无法解析目录列表');
  }
  return Array.from(doc.getElementsByTagNameNS(kDav, 'response'), (response) => {
    const resourceType = response.getElementsByTagNameNS(kDav, 'resourcetype')[0];
    return {
      href: firstText(response, 'href'),
      collection:
        resourceType !== undefined &&
        resourceType.getElementsByTagNameNS(kDav, 'collection').length > 0,
      contentLength: firstText(response, 'getcontentlength'),
      lastModified: firstText(response, 'getlastmodified'),
      etag: firstText(response, 'getetag'),
    };
  });
}

export function createDavClient(baseUrl: string, credentials: DavCredentials = {}): DavClient {
  const username = credentials.username ?? '';
  const password = credentials.password ?? '';
  const authHeaders: Record<string, string> =
    username !== '' || password !== ''
      ? { Authorization: basicAuthorization(username, password) }
      : {};

  async function request(
    method: string,
    path: string,
    init: { headers?: Record<string, string>; body?: BodyInit } = {},
  ): Promise<Response> {
    const response = await fetch(encodeDavUrl(baseUrl, path), {
      method,
      headers: { ...authHeaders, ...init.headers },
      body: init.body,
      cache: 'no-store',
    });
    if (!response.ok && response.status !== 207) {
      throw new DavHttpError(method, path, response.status, response.statusText);
    }
    return response;
  }

  async function mkcolOne(path: string, tolerateExisting: boolean): Promise<void> {
    try {
      await request('MKCOL', path);
    } catch (error) {
      // 405: the collection exists already.
      if (!(tolerateExisting && error instanceof DavHttpError && error.status === 405)) {
        throw error;
      }
    }
  }

  return {
    baseUrl,
    async list(path) {
      const response = await request('PROPFIND', path, {
        headers: { Depth: '1', 'Content-Type': 'application/xml; charset=utf-8' },
        body: kPropfindBody,
      });
      return readMultistatus(response.body, path);
    },
    async getBytes(path) {
      const response = await request('GET', path);
      return new Uint8Array(await response.arrayBuffer());
    },
    async getText(path) {
      const response = await request('GET', path);
      return response.text();
    },
    async put(path, body, headers = {}) {
      await request('PUT', path, { body, headers });
    },
    async mkcol(path, options = {}) {
      if (options.parents !== true) {
        await mkcolOne(path, false);
        return;
      }
      const segments = path.split('/').filter((segment) => segment !== '');
      let current = '';
      for (const segment of segments) {
        current += `/${segment}`;
        await mkcolOne(current, true);
      }
    },
    async remove(path) {
      await request('DELETE', path);
    },
    async move(from, to) {
      await request('MOVE', from, {
        headers: { Destination: encodeDavUrl(baseUrl, to), Overwrite: 'F' },
      });
    },
  };
}
