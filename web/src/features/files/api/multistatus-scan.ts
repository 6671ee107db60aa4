// A multistatus body's responses, read by scanning its text as it arrives: DOMParser takes
// seconds over the listing of a folder of 10,000 entries. Only plain documents are scanned
// (namespaces declared on the root, no comments, CDATA, doctype or processing instructions after
// the XML declaration, the five named entities and character references); for anything else, and
// for a document that is not well-formed, the scan gives up and the caller parses the text as XML.
// Tags are compared in place rather than copied, and a response whose markup repeats one read
// before is read by comparing that markup and taking its texts: a listing's entries differ mostly
// in their texts.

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

// What a DAV: element is to the scan. Only the first element of each role counts in a response.
const kOther = 0;
const kResponse = 1;
const kResourceType = 2;
const kCollection = 3;
const kHref = 4;
const kContentLength = 5;
const kLastModified = 6;
const kEtag = 7;

function roleOf(local: string): number {
  switch (local) {
    case 'response':
      return kResponse;
    case 'resourcetype':
      return kResourceType;
    case 'collection':
      return kCollection;
    case 'href':
      return kHref;
    case 'getcontentlength':
      return kContentLength;
    case 'getlastmodified':
      return kLastModified;
    case 'getetag':
      return kEtag;
    default:
      return kOther;
  }
}

// A tag name, split and classified once per document: each tag is matched with it in place, so
// reading a tag copies no text.
type TagName = {
  name: string;
  prefix: string;
  role: number;
  parserError: boolean;
  // 1 in DAV:, 0 not, -1 not yet known (the root's declarations decide it).
  dav: number;
  // The next name in the same slot.
  next: TagName | undefined;
  // The tag opened next the last time this one was opened or closed: a listing repeats one
  // sequence of tags per entry, so the guess saves reading the name.
  afterOpen: TagName | undefined;
  afterClose: TagName | undefined;
};

const kSlots = 64;

// A response read before, as its markup between its texts and what each text is. A response with
// the same markup means the same but for its texts, so it is read by comparing the markup in
// place: a listing's entries mostly differ only in their texts.
type Template = {
  // The open elements around the response.
  depth: number;
  response: TagName;
  // One more run of markup than texts.
  markup: string[];
  roles: number[];
  collection: boolean;
};

const kTemplates = 4;

// Whether `xml` holds `run` at `at`. A slice compared as a whole is native work, some times
// faster than startsWith over the markup of a listing's 10,000 responses.
function holdsAt(xml: string, run: string, at: number): boolean {
  return xml.slice(at, at + run.length) === run;
}

// The text without white space at its ends; most texts have none, and are not trimmed.
function trimmed(text: string): string {
  const last = text.length - 1;
  if (last < 0) {
    return text;
  }
  const first = text.charCodeAt(0);
  const end = text.charCodeAt(last);
  return first > 32 && first < 127 && end > 32 && end < 127 ? text : text.trim();
}

function clearResponse(response: DavResponse): void {
  response.href = '';
  response.collection = false;
  response.contentLength = '';
  response.lastModified = '';
  response.etag = '';
}

function setField(response: DavResponse, role: number, value: string): void {
  if (role === kHref) {
    response.href = value;
  } else if (role === kContentLength) {
    response.contentLength = value;
  } else if (role === kLastModified) {
    response.lastModified = value;
  } else {
    response.etag = value;
  }
}

// Whether each captured role has one text at most, so a text is a field's whole value.
function isTemplate(roles: number[]): boolean {
  let seen = 0;
  for (const role of roles) {
    if (role !== kOther) {
      if ((seen & (1 << role)) !== 0) {
        return false;
      }
      seen |= 1 << role;
    }
  }
  return true;
}

// The name at from..to, whose hash nameEnd gave.
function tagName(
  table: (TagName | undefined)[],
  xml: string,
  from: number,
  to: number,
  hash: number,
): TagName {
  const slot = hash & (kSlots - 1);
  for (let known = table[slot]; known !== undefined; known = known.next) {
    if (known.name.length === to - from && xml.startsWith(known.name, from)) {
      return known;
    }
  }
  const name = xml.slice(from, to);
  const colon = name.indexOf(':');
  const local = colon < 0 ? name : name.slice(colon + 1);
  const made: TagName = {
    name,
    prefix: colon < 0 ? '' : name.slice(0, colon),
    role: roleOf(local),
    parserError: local === 'parsererror',
    dav: -1,
    next: table[slot],
    afterOpen: undefined,
    afterClose: undefined,
  };
  table[slot] = made;
  return made;
}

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

// The hash of the name nameEnd read last, so that a tag's name is read once.
let readHash = 0;

// The end of the name ("a" or "a:b") that starts at `at`; -1 when none starts there.
function nameEnd(xml: string, at: number): number {
  let code = xml.charCodeAt(at);
  if (!isNameStart(code)) {
    return -1;
  }
  let hash = code;
  let end = at + 1;
  code = xml.charCodeAt(end);
  while (isNameChar(code)) {
    hash = (hash * 31 + code) | 0;
    end += 1;
    code = xml.charCodeAt(end);
  }
  if (code === 58) {
    code = xml.charCodeAt(end + 1);
    if (!isNameStart(code)) {
      return -1;
    }
    hash = (hash * 31 + 58) | 0;
    end += 1;
    while (isNameChar(code)) {
      hash = (hash * 31 + code) | 0;
      end += 1;
      code = xml.charCodeAt(end);
    }
  }
  readHash = hash;
  return end;
}

// Reads a document piece by piece as it arrives, handing each response to `each` in document order
// in one record reused from one response to the next (a listing holds 10,000). A piece is scanned
// up to its last '<': every tag and text before it is whole, so a piece may end anywhere (inside a
// tag, a name or a reference) and the rest waits for the next one. False from either call: not a
// document this scan reads, and the responses handed so far are to be dropped; parse it as XML.
export type ResponseScanner = {
  // The document's next piece; once false, the scan has given up and takes no more.
  push(text: string): boolean;
  // The document's last piece (may be empty): whether the scan read the whole document.
  end(text?: string): boolean;
};

export function createResponseScanner(each: (response: DavResponse) => void): ResponseScanner {
  // The text not scanned yet: from where the last piece's scan stopped.
  let pending = '';
  let started = false;
  let done = false;
  // The prefixes bound to DAV: on the root; '' is the default namespace.
  let dav: Set<string> | null = null;
  const names = new Array<TagName | undefined>(kSlots);
  const open: TagName[] = [];
  const current: DavResponse = {
    href: '',
    collection: false,
    contentLength: '',
    lastModified: '',
    etag: '',
  };
  let inResponse = false;
  let responseDepth = -1;
  // The roles met in the current response, one bit each.
  let seen = 0;
  // The element whose text is being collected: its role (kOther when none) and depth.
  let capture = kOther;
  let captureDepth = -1;
  let captured = '';
  let inResourceType = -1;
  let rootClosed = false;
  // The tag met last, and whether it was closed: the next tag is guessed from it.
  let previous: TagName | undefined;
  let afterClose = false;
  // The next '&' in `xml` at or after the scan, found once per '&' rather than once per text.
  let nextAmp = -1;
  const templates: Template[] = [];
  let replaced = 0;
  // The response being read tag by tag, as a template: its runs and roles so far, and where its
  // current run starts.
  let markup: string[] | null = null;
  let roles: number[] = [];
  let runFrom = 0;

  // Reads the response at `from` as `template` describes it into `current`: the end of the
  // response, -1 when its markup differs, -2 when a text holds a reference the parser refuses.
  const readLike = (xml: string, template: Template, from: number): number => {
    let position = from;
    // The next '&' as seen from here; kept only when the response is read.
    let amp = nextAmp;
    const count = template.roles.length;
    clearResponse(current);
    for (let index = 0; index < count; index += 1) {
      const run = template.markup[index]!;
      if (!holdsAt(xml, run, position)) {
        return -1;
      }
      position += run.length;
      const textEnd = xml.indexOf('<', position);
      if (textEnd < 0) {
        return -1;
      }
      if (amp !== xml.length && amp < position) {
        amp = xml.indexOf('&', position);
        if (amp < 0) {
          amp = xml.length;
        }
      }
      const role = template.roles[index]!;
      if (role === kOther) {
        if (amp < textEnd && decodeText(xml.slice(position, textEnd)) === null) {
          return -2;
        }
      } else {
        const raw = xml.slice(position, textEnd);
        const text = amp < textEnd ? decodeText(raw) : raw;
        if (text === null) {
          return -2;
        }
        setField(current, role, trimmed(text));
      }
      position = textEnd;
    }
    const last = template.markup[count]!;
    if (!holdsAt(xml, last, position)) {
      return -1;
    }
    current.collection = template.collection;
    nextAmp = amp;
    return position + last.length;
  };

  // Scans `xml` as far as it is whole, or all of it when `final`: where the scan stopped, or -1
  // when it gave up.
  const scan = (xml: string, final: boolean): number => {
    let at = 0;
    if (!started) {
      // Too short yet to tell whether it starts with a declaration.
      if (!final && xml.length < 6) {
        return 0;
      }
      at = xml.startsWith('\uFEFF') ? 1 : 0;
      if (xml.startsWith('<?xml', at)) {
        const end = xml.indexOf('?>', at);
        if (end < 0) {
          return final ? -1 : 0;
        }
        at = end + 2;
      }
      started = true;
    }
    // A piece's last '<' may open a tag that the next piece ends.
    const limit = final ? xml.length : xml.lastIndexOf('<');
    nextAmp = -1;
    while (at < xml.length) {
      const lt = xml.indexOf('<', at);
      if (!final && (lt < 0 || lt >= limit)) {
        break;
      }
      const end = lt < 0 ? xml.length : lt;
      if (end > at) {
        if (nextAmp !== xml.length && nextAmp < at) {
          nextAmp = xml.indexOf('&', at);
          if (nextAmp < 0) {
            nextAmp = xml.length;
          }
        }
        if (markup !== null) {
          markup.push(xml.slice(runFrom, at));
          roles.push(capture);
          runFrom = end;
        }
        // Most text between tags is neither kept nor escaped: it is not copied.
        if (open.length === 0) {
          if (xml.slice(at, end).trim() !== '') {
            return -1;
          }
        } else if (capture !== kOther) {
          const text = nextAmp < end ? decodeText(xml.slice(at, end)) : xml.slice(at, end);
          if (text === null) {
            return -1;
          }
          captured += text;
        } else if (nextAmp < end && decodeText(xml.slice(at, end)) === null) {
          return -1;
        }
      }
      if (lt < 0) {
        break;
      }
      if (!inResponse && templates.length > 0) {
        let read = -1;
        for (let index = 0; index < templates.length && read === -1; index += 1) {
          const template = templates[index]!;
          if (template.depth === open.length) {
            read = readLike(xml, template, lt);
            if (read >= 0) {
              previous = template.response;
              afterClose = true;
              // The template read last is tried first: a listing's files mostly share one.
              if (index > 0) {
                templates.splice(index, 1);
                templates.unshift(template);
              }
            }
          }
        }
        if (read === -2) {
          return -1;
        }
        if (read >= 0) {
          each(current);
          at = read;
          continue;
        }
      }
      let closing = xml.charCodeAt(lt + 1) === 47;
      let tag: TagName | undefined;
      let attributes = '';
      let selfClosing = false;
      const top = open.length === 0 ? undefined : open[open.length - 1]!;
      const guess = closing ? undefined : afterClose ? previous?.afterClose : previous?.afterOpen;
      const guessEnd = guess === undefined ? -1 : lt + 1 + guess.name.length;
      // Nearly every tag is a plain "</a:b>" closing the open element, or a plain "<a:b>" or
      // "<a:b/>" that came next last time: compared in place, without reading the name.
      if (
        closing &&
        top !== undefined &&
        xml.startsWith(top.name, lt + 2) &&
        xml.charCodeAt(lt + 2 + top.name.length) === 62
      ) {
        open.pop();
        at = lt + 3 + top.name.length;
      } else if (
        guess !== undefined &&
        xml.startsWith(guess.name, lt + 1) &&
        xml.charCodeAt(guessEnd) === 62
      ) {
        tag = guess;
        at = guessEnd + 1;
      } else if (
        guess !== undefined &&
        xml.startsWith(guess.name, lt + 1) &&
        xml.charCodeAt(guessEnd) === 47 &&
        xml.charCodeAt(guessEnd + 1) === 62
      ) {
        tag = guess;
        selfClosing = true;
        at = guessEnd + 2;
      } else {
        const nameAt = closing ? lt + 2 : lt + 1;
        const plainEnd = nameEnd(xml, nameAt);
        const next = plainEnd < 0 ? -1 : xml.charCodeAt(plainEnd);
        if (closing && next === 62) {
          // Not the open element's name.
          return -1;
        } else if (!closing && next === 62) {
          tag = tagName(names, xml, nameAt, plainEnd, readHash);
          at = plainEnd + 1;
        } else if (!closing && next === 47 && xml.charCodeAt(plainEnd + 1) === 62) {
          tag = tagName(names, xml, nameAt, plainEnd, readHash);
          selfClosing = true;
          at = plainEnd + 2;
        } else {
          kTag.lastIndex = lt;
          const match = kTag.exec(xml);
          if (match === null) {
            return -1;
          }
          at = kTag.lastIndex;
          closing = match[1] === '/';
          const name = match[2]!;
          attributes = match[3]!;
          selfClosing = match[4] === '/';
          // A reference in an attribute is left to the parser, which also judges a bare "&".
          if (attributes.includes('&')) {
            return -1;
          }
          if (closing) {
            if (attributes !== '' || selfClosing || top?.name !== name) {
              return -1;
            }
            open.pop();
          } else {
            const from = lt + 1;
            tag = tagName(names, xml, from, nameEnd(xml, from), readHash);
          }
        }
      }
      if (tag === undefined) {
        previous = top;
        afterClose = true;
        const depth = open.length;
        if (depth === 0) {
          rootClosed = true;
        }
        if (capture !== kOther && depth < captureDepth) {
          setField(current, capture, captured.trim());
          capture = kOther;
          captured = '';
        }
        if (inResourceType >= 0 && depth < inResourceType) {
          inResourceType = -1;
        }
        if (inResponse && depth < responseDepth) {
          each(current);
          inResponse = false;
          if (markup !== null) {
            markup.push(xml.slice(runFrom, at));
            if (isTemplate(roles)) {
              const template: Template = {
                depth,
                response: top!,
                markup,
                roles,
                collection: current.collection,
              };
              templates[
                templates.length < kTemplates ? templates.length : replaced++ % kTemplates
              ] = template;
            }
            markup = null;
          }
        }
        continue;
      }
      if (rootClosed) {
        return -1;
      }
      const isRoot = open.length === 0;
      if (attributes !== '') {
        for (const attribute of attributes.matchAll(kAttribute)) {
          const key = attribute[1]!;
          if (key === 'xmlns' || key.startsWith('xmlns:')) {
            if (!isRoot) {
              return -1;
            }
            if ((attribute[2] ?? attribute[3]) === 'DAV:') {
              dav ??= new Set();
              dav.add(key === 'xmlns' ? '' : key.slice('xmlns:'.length));
            }
          }
        }
      }
      if (tag.parserError) {
        return -1;
      }
      if (afterClose) {
        if (previous !== undefined) {
          previous.afterClose = tag;
        }
      } else if (previous !== undefined) {
        previous.afterOpen = tag;
      }
      previous = tag;
      afterClose = selfClosing;
      if (!selfClosing) {
        open.push(tag);
      }
      // Below the root no declaration may follow, so a name's namespace is known once.
      let isDav: boolean;
      if (isRoot) {
        isDav = dav !== null && dav.has(tag.prefix);
      } else {
        if (tag.dav < 0) {
          tag.dav = dav !== null && dav.has(tag.prefix) ? 1 : 0;
        }
        isDav = tag.dav === 1;
      }
      if (!isDav) {
        continue;
      }
      const depth = open.length;
      const role = tag.role;
      if (role === kResponse) {
        if (inResponse) {
          return -1;
        }
        clearResponse(current);
        seen = 0;
        if (selfClosing) {
          each(current);
        } else {
          inResponse = true;
          responseDepth = depth;
          markup = [];
          roles = [];
          runFrom = lt;
        }
        continue;
      }
      if (!inResponse || role === kOther) {
        continue;
      }
      const bit = 1 << role;
      if (role === kResourceType) {
        if ((seen & bit) === 0) {
          seen |= bit;
          inResourceType = selfClosing ? -1 : depth;
        }
      } else if (role === kCollection) {
        if (inResourceType >= 0) {
          current.collection = true;
        }
      } else if ((seen & bit) === 0) {
        if (capture !== kOther) {
          return -1;
        }
        seen |= bit;
        if (!selfClosing) {
          capture = role;
          captureDepth = depth;
        }
      }
    }
    return at;
  };

  const scanPiece = (text: string, final: boolean): boolean => {
    if (done) {
      return false;
    }
    const xml = pending + text;
    const stop = scan(xml, final);
    if (stop < 0 || final) {
      done = true;
      pending = '';
      return stop >= 0 && open.length === 0 && rootClosed && dav !== null;
    }
    pending = xml.slice(stop);
    // A response cut by the piece's end is read tag by tag to its end, not kept as a template.
    markup = null;
    return true;
  };

  return {
    push: (text) => scanPiece(text, false),
    end: (text = '') => scanPiece(text, true),
  };
}

// Hands each response of a whole document to `each`, as ResponseScanner does.
export function scanResponses(xml: string, each: (response: DavResponse) => void): boolean {
  return createResponseScanner(each).end(xml);
}

// The responses as records of their own; null where scanResponses gives up.
export function scanMultistatus(xml: string): DavResponse[] | null {
  const responses: DavResponse[] = [];
  return scanResponses(xml, (response) => responses.push({ ...response })) ? responses : null;
}
