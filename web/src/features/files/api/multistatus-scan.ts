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
const kDecimal = /^#[0-9]+$/;
const kHex = /^#x[0-9A-Fa-f]+$/;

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

function namedEntity(name: string): string | null {
  switch (name) {
    case 'quot':
      return '"';
    case 'amp':
      return '&';
    case 'lt':
      return '<';
    case 'gt':
      return '>';
    case 'apos':
      return "'";
    default:
      return null;
  }
}

function characterReference(name: string): string | null {
  let point: number;
  if (kHex.test(name)) {
    point = Number.parseInt(name.slice(2), 16);
  } else if (kDecimal.test(name)) {
    point = Number.parseInt(name.slice(1), 10);
  } else {
    return null;
  }
  if (point > 0x10ffff || point === 0 || (point >= 0xd800 && point <= 0xdfff)) {
    return null;
  }
  return String.fromCodePoint(point);
}

// The text with its references replaced; null when one is unknown, out of range or not closed,
// as the XML parser refuses it (a name is looked up by its text, never as an object's member).
function decodeText(text: string): string | null {
  let amp = text.indexOf('&');
  if (amp < 0) {
    return text;
  }
  let out = '';
  let from = 0;
  while (amp >= 0) {
    const semicolon = text.indexOf(';', amp + 1);
    if (semicolon < 0) {
      return null;
    }
    const name = text.slice(amp + 1, semicolon);
    const value = name.charCodeAt(0) === 35 ? characterReference(name) : namedEntity(name);
    if (value === null) {
      return null;
    }
    out += text.slice(from, amp) + value;
    from = semicolon + 1;
    amp = text.indexOf('&', from);
  }
  return out + text.slice(from);
}

// A-Z a-z _ start a name; digits, '.' and '-' may follow.
function isNameStart(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95;
}

function isNameChar(code: number): boolean {
  return isNameStart(code) || (code >= 48 && code <= 57) || code === 46 || code === 45;
}

// The end of the name ("a" or "a:b") that starts at `at`; -1 when none starts there.
function nameEnd(xml: string, at: number): number {
  if (!isNameStart(xml.charCodeAt(at))) {
    return -1;
  }
  let end = at + 1;
  while (isNameChar(xml.charCodeAt(end))) {
    end += 1;
  }
  if (xml.charCodeAt(end) === 58) {
    if (!isNameStart(xml.charCodeAt(end + 1))) {
      return -1;
    }
    end += 2;
    while (isNameChar(xml.charCodeAt(end))) {
      end += 1;
    }
  }
  return end;
}

type NameParts = { prefix: string; local: string };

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
  // Each tag name's prefix and local name, split once.
  const names = new Map<string, NameParts>();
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
    // Nearly every tag is a plain "<a:b>", "</a:b>" or "<a:b/>": read without the tag expression,
    // and a plain closing tag compared in place with the element it closes.
    let closing = xml.charCodeAt(lt + 1) === 47;
    const nameAt = closing ? lt + 2 : lt + 1;
    const plainEnd = nameEnd(xml, nameAt);
    const next = plainEnd < 0 ? -1 : xml.charCodeAt(plainEnd);
    let name = '';
    let attributes = '';
    let selfClosing = false;
    if (closing && next === 62) {
      const top = open.pop();
      if (top === undefined || top.length !== plainEnd - nameAt || !xml.startsWith(top, nameAt)) {
        return null;
      }
      at = plainEnd + 1;
    } else if (!closing && next === 62) {
      name = xml.slice(nameAt, plainEnd);
      at = plainEnd + 1;
    } else if (!closing && next === 47 && xml.charCodeAt(plainEnd + 1) === 62) {
      name = xml.slice(nameAt, plainEnd);
      selfClosing = true;
      at = plainEnd + 2;
    } else {
      kTag.lastIndex = lt;
      const tag = kTag.exec(xml);
      if (tag === null) {
        return null;
      }
      at = kTag.lastIndex;
      closing = tag[1] === '/';
      name = tag[2]!;
      attributes = tag[3]!;
      selfClosing = tag[4] === '/';
      if (closing && (attributes !== '' || selfClosing || open.pop() !== name)) {
        return null;
      }
    }
    if (closing) {
      if (open.length === 0) {
        rootClosed = true;
      }
      const depth = open.length;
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
    let parts = names.get(name);
    if (parts === undefined) {
      const colon = name.indexOf(':');
      parts =
        colon < 0
          ? { prefix: '', local: name }
          : { prefix: name.slice(0, colon), local: name.slice(colon + 1) };
      names.set(name, parts);
    }
    const { prefix, local } = parts;
    if ((declares && open.length > 0) || local === 'parsererror') {
      return null;
    }
    if (!selfClosing) {
      open.push(name);
    }
    const depth = open.length;
    const isDav = dav !== null && dav.has(prefix);
    if (!isDav) {
      continue;
    }
    if (local === 'response') {
      if (current !== null) {
        return null;
      }
      current = { href: '', collection: false, contentLength: '', lastModified: '', etag: '' };
      seen = 0;
      if (selfClosing) {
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
      inResourceType = selfClosing ? -1 : depth;
    } else if (local === 'collection' && inResourceType >= 0) {
      current.collection = true;
    } else if (bit > kResourceTypeBit && (seen & bit) === 0) {
      if (capture !== null) {
        return null;
      }
      seen |= bit;
      if (!selfClosing) {
        capture = { name: local as Captured, depth, text: '' };
      }
    }
  }
  if (open.length > 0 || !rootClosed || dav === null) {
    return null;
  }
  return responses;
}
