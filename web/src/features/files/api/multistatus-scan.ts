// A multistatus body's responses, read by scanning its text: DOMParser takes seconds over the
// listing of a folder of 10,000 entries. Only plain documents are scanned (namespaces declared on
// the root, no comments, CDATA, doctype or processing instructions after the XML declaration,
// the five named entities and character references); for anything else, and for a document that
// is not well-formed, the scan gives up and the caller parses the text as XML.

export type DavResponse = {
  href: string;
  collection: boolean;
  // Trimmed texts of the first element of each name; empty when absent.
  contentLength: string;
  lastModified: string;
  etag: string;
};

const kTag =
  /<(\/?)([A-Za-z_][\w.-]*(?::[A-Za-z_][\w.-]*)?)((?:\s+[^\s=<>/]+\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*(\/?)>/y;
const kAttribute = /([^\s=]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
const kEntity = /&(#x[0-9A-Fa-f]+|#[0-9]+|[a-z]+);/g;
const kBareAmpersand = /&(?!#x[0-9A-Fa-f]+;|#[0-9]+;|[a-z]+;)/;
const kNamed: Readonly<Record<string, string>> = {
  lt: '<',
  gt: '>',
  amp: '&',
  quot: '"',
  apos: "'",
};

type Captured = 'href' | 'getcontentlength' | 'getlastmodified' | 'getetag';
const kResourceTypeBit = 1;
// Only the first element of each name counts; the captured ones have the bits above
// resourcetype's.
const kSeenBits: ReadonlyMap<string, number> = new Map([
  ['resourcetype', kResourceTypeBit],
  ['href', 2],
  ['getcontentlength', 4],
  ['getlastmodified', 8],
  ['getetag', 16],
]);

// The text with its references replaced; null when one is unknown or out of range.
function decodeText(text: string): string | null {
  if (!text.includes('&')) {
    return text;
  }
  let failed = false;
  const decoded = text.replace(kEntity, (_, name: string) => {
    if (name.startsWith('#')) {
      const point = name.startsWith('#x')
        ? Number.parseInt(name.slice(2), 16)
        : Number.parseInt(name.slice(1), 10);
      if (point > 0x10ffff || point === 0 || (point >= 0xd800 && point <= 0xdfff)) {
        failed = true;
        return '';
      }
      return String.fromCodePoint(point);
    }
    const named = kNamed[name];
    if (named === undefined) {
      failed = true;
      return '';
    }
    return named;
  });
  return failed || kBareAmpersand.test(text) ? null : decoded;
}

// A-Z a-z _ start a name; digits, '.' and '-' may follow.
function isNameStart(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95;
}

function isNameChar(code: number): boolean {
  return isNameStart(code) || (code >= 48 && code <= 57) || code === 46 || code === 45;
}

type PlainTag = { closing: string; name: string; selfClosing: string; end: number };

// A tag without attributes or spaces ("<a:b>", "</a:b>", "<a:b/>"), read without the tag
// expression: nearly every tag of a listing is one. Null: let the expression read it.
function plainTag(xml: string, lt: number): PlainTag | null {
  let at = lt + 1;
  const closing = xml.charCodeAt(at) === 47;
  if (closing) {
    at += 1;
  }
  const start = at;
  if (!isNameStart(xml.charCodeAt(at))) {
    return null;
  }
  at += 1;
  while (isNameChar(xml.charCodeAt(at))) {
    at += 1;
  }
  if (xml.charCodeAt(at) === 58) {
    at += 1;
    if (!isNameStart(xml.charCodeAt(at))) {
      return null;
    }
    at += 1;
    while (isNameChar(xml.charCodeAt(at))) {
      at += 1;
    }
  }
  const name = xml.slice(start, at);
  const next = xml.charCodeAt(at);
  if (next === 62) {
    return { closing: closing ? '/' : '', name, selfClosing: '', end: at + 1 };
  }
  if (next === 47 && xml.charCodeAt(at + 1) === 62) {
    return { closing: closing ? '/' : '', name, selfClosing: '/', end: at + 2 };
  }
  return null;
}

type Capture = { name: Captured; depth: number; text: string };

// Null: not a document this scan reads; parse it as XML instead.
export function scanMultistatus(xml: string): DavResponse[] | null {
  let at = xml.startsWith('\uFEFF') ? 1 : 0;
  if (xml.startsWith('<?xml', at)) {
    const end = xml.indexOf('?>', at);
    if (end < 0) {
      return null;
    }
    at = end + 2;
  }
  // The prefixes bound to DAV: on the root; '' is the default namespace.
  let dav: Set<string> | null = null;
  const open: string[] = [];
  const responses: DavResponse[] = [];
  let current: DavResponse | null = null;
  let responseDepth = -1;
  // The DAV elements met in the current response, as bits of kSeenBits.
  let seen = 0;
  let capture: Capture | null = null;
  let inResourceType = -1;
  let rootClosed = false;
  // The next '&' at or after `at`, found once per '&' rather than once per text.
  let nextAmp = -1;
  while (at < xml.length) {
    const lt = xml.indexOf('<', at);
    const end = lt < 0 ? xml.length : lt;
    if (end > at) {
      // Most text between tags is neither kept nor escaped: it is not copied.
      if (open.length === 0) {
        if (xml.slice(at, end).trim() !== '') {
          return null;
        }
      } else if (capture !== null) {
        const decoded = decodeText(xml.slice(at, end));
        if (decoded === null) {
          return null;
        }
        capture.text += decoded;
      } else {
        if (nextAmp !== xml.length && nextAmp < at) {
          nextAmp = xml.indexOf('&', at);
          if (nextAmp < 0) {
            nextAmp = xml.length;
          }
        }
        if (nextAmp < end && decodeText(xml.slice(at, end)) === null) {
          return null;
        }
      }
    }
    if (lt < 0) {
      break;
    }
    let closing: string;
    let name: string;
    let attributes: string;
    let selfClosing: string;
    const plain = plainTag(xml, lt);
    if (plain !== null) {
      ({ closing, name, selfClosing } = plain);
      attributes = '';
      at = plain.end;
    } else {
      kTag.lastIndex = lt;
      const tag = kTag.exec(xml);
      if (tag === null) {
        return null;
      }
      at = kTag.lastIndex;
      [, closing, name, attributes, selfClosing] = tag as unknown as [
        string,
        string,
        string,
        string,
        string,
      ];
    }
    const colon = name.indexOf(':');
    const prefix = colon < 0 ? '' : name.slice(0, colon);
    const local = colon < 0 ? name : name.slice(colon + 1);
    if (closing === '/') {
      if (attributes !== '' || selfClosing !== '' || open.pop() !== name) {
        return null;
      }
    } else {
      if (rootClosed) {
        return null;
      }
      let declares = false;
      for (const attribute of attributes === '' ? [] : attributes.matchAll(kAttribute)) {
        const key = attribute[1]!;
        if (key === 'xmlns' || key.startsWith('xmlns:')) {
          declares = true;
          if (open.length === 0 && (attribute[2] ?? attribute[3]) === 'DAV:') {
            dav ??= new Set();
            dav.add(key === 'xmlns' ? '' : key.slice('xmlns:'.length));
          }
        }
      }
      if ((declares && open.length > 0) || local === 'parsererror') {
        return null;
      }
      if (selfClosing === '') {
        open.push(name);
      }
    }
    if (open.length === 0 && closing === '/') {
      rootClosed = true;
    }
    const depth = open.length;
    const isDav = dav !== null && dav.has(prefix);
    if (closing === '/') {
      if (capture !== null && depth < capture.depth) {
        const value = capture.text.trim();
        if (capture.name === 'href') {
          current!.href = value;
        } else if (capture.name === 'getcontentlength') {
          current!.contentLength = value;
        } else if (capture.name === 'getlastmodified') {
          current!.lastModified = value;
        } else {
          current!.etag = value;
        }
        capture = null;
      }
      if (inResourceType >= 0 && depth < inResourceType) {
        inResourceType = -1;
      }
      if (current !== null && depth < responseDepth) {
        responses.push(current);
        current = null;
      }
      continue;
    }
    if (!isDav) {
      continue;
    }
    if (local === 'response') {
      if (current !== null) {
        return null;
      }
      current = { href: '', collection: false, contentLength: '', lastModified: '', etag: '' };
      seen = 0;
      if (selfClosing === '/') {
        responses.push(current);
        current = null;
      } else {
        responseDepth = depth;
      }
      continue;
    }
    if (current === null) {
      continue;
    }
    const bit = kSeenBits.get(local) ?? 0;
    if (bit === kResourceTypeBit && (seen & bit) === 0) {
      seen |= bit;
      inResourceType = selfClosing === '/' ? -1 : depth;
    } else if (local === 'collection' && inResourceType >= 0) {
      current.collection = true;
    } else if (bit > kResourceTypeBit && (seen & bit) === 0) {
      if (capture !== null) {
        return null;
      }
      seen |= bit;
      if (selfClosing === '') {
        capture = { name: local as Captured, depth, text: '' };
      }
    }
  }
  if (open.length > 0 || !rootClosed || dav === null) {
    return null;
  }
  return responses;
}
