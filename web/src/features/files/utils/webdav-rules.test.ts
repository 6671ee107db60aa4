import { describe, expect, it } from 'vitest';

import {
  createResponseScanner,
  type DavResponse,
  scanMultistatus,
} from '@/features/files/api/multistatus-scan';
import {
  multistatusResponses,
  parseMultistatus,
  readMultistatus,
} from '@/features/files/api/webdav-client';
import {
  filterListing,
  kDefaultAliases,
  uploadErrorText,
  uploadSizePolicy,
} from '@/features/files/stores/webdav-store';
import type { DavEntry } from '@/features/files/types/webdav';
import { basicAuthorization } from '@/features/files/utils/credentials';
import {
  encodeDavUrl,
  isSafeLocalName,
  joinLocalName,
  localBaseName,
  nextFreeLocalPath,
  normalizeDavDir,
  normalizeForCompare,
  numberedName,
} from '@/features/files/utils/dav-paths';
import { isPossiblyExecutable } from '@/features/files/utils/executable-prompt';

function response(href: string, collection: boolean, size?: number) {
  return (
    `<D:response><D:href>${href}</D:href><D:propstat><D:prop>` +
    `<D:resourcetype>${collection ? '<D:collection/>' : ''}</D:resourcetype>` +
    (size === undefined ? '' : `<D:getcontentlength>${size}</D:getcontentlength>`) +
    '<D:getetag>"e1"</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>' +
    '</D:response>'
  );
}

function multistatus(prefix: string, ...responses: string[]) {
  return `<?xml version="1.0"?><${prefix}multistatus xmlns${prefix === '' ? '' : `:${prefix.slice(0, -1)}`}="DAV:">${responses.join('').replaceAll('D:', prefix)}</${prefix}multistatus>`;
}

// The pieces a body may arrive in: cut at each byte, and one byte at a time.
function* piecesOf(bytes: Uint8Array): Generator<Uint8Array[]> {
  for (let cut = 1; cut < bytes.length; cut += 1) {
    yield [bytes.subarray(0, cut), bytes.subarray(cut)];
  }
  yield Array.from(bytes, (_, index) => bytes.subarray(index, index + 1));
}

function bodyOf(pieces: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      pieces.forEach((piece) => controller.enqueue(piece));
      controller.close();
    },
  });
}

// The responses a scan of the pieces hands over, decoded as a body is; null when it gives up.
function scanPieces(pieces: Uint8Array[]): DavResponse[] | null {
  const responses: DavResponse[] = [];
  const scanner = createResponseScanner((response) => responses.push({ ...response }));
  const decoder = new TextDecoder();
  for (const piece of pieces) {
    if (!scanner.push(decoder.decode(piece, { stream: true }))) {
      return null;
    }
  }
  return scanner.end(decoder.decode()) ? responses : null;
}

// The entries read, or the text of the refusal.
async function listed(read: () => DavEntry[] | Promise<DavEntry[]>): Promise<DavEntry[] | string> {
  try {
    return await read();
  } catch (error) {
    return String(error);
  }
}

describe('multistatus parsing', () => {
  // J1's servers answer "/ov_files" requests with hrefs from their own root; a television
  // keeps the prefix; some servers give absolute URLs. The entries come out the same.
  const cases: { name: string; listed: string; xml: string }[] = [
    {
      name: 'hrefs from the server root',
      listed: '/ov_files/videos',
      xml: multistatus(
        'D:',
        response('/videos/', true),
        response('/videos/%E5%BD%B1%E7%89%87%20a.mp4', false, 42),
        response('/videos/sub/', true),
      ),
    },
    {
      name: 'hrefs keeping the prefix, another namespace prefix',
      listed: '/ov_files/videos',
      xml: multistatus(
        'lp1:',
        response('/ov_files/videos/', true),
        response('/ov_files/videos/%E5%BD%B1%E7%89%87%20a.mp4', false, 42),
        response('/ov_files/videos/sub', true),
      ),
    },
    {
      name: 'absolute hrefs in the default namespace',
      listed: '/ov_files/videos',
      xml: multistatus(
        '',
        response('http://10.77.0.2:5990/ov_files/videos', true),
        response('http://10.77.0.2:5990/ov_files/videos/%E5%BD%B1%E7%89%87%20a.mp4', false, 42),
        response('http://10.77.0.2:5990/ov_files/videos/sub/', true),
      ),
    },
  ];
  it.each(cases)('$name', ({ listed, xml }) => {
    const entries = parseMultistatus(xml, listed);
    expect(
      entries.map((entry) => [entry.filename, entry.basename, entry.type, entry.size]),
    ).toEqual([
      ['/ov_files/videos', 'videos', 'directory', 0],
      ['/ov_files/videos/影片 a.mp4', '影片 a.mp4', 'file', 42],
      ['/ov_files/videos/sub', 'sub', 'directory', 0],
    ]);
    expect(entries[1]?.etag).toBe('e1');
    // The directory itself is what the listing filter drops.
    expect(filterListing(entries, listed, {}).map((entry) => entry.basename)).toEqual([
      '影片 a.mp4',
      'sub',
    ]);
  });

  // An href is read as a URL's path, whether or not it takes the URL parser to read it.
  it.each([
    ['/dir/a%20b.txt', 'a b.txt'],
    ["/dir/it's(1)+;=@:!$*,~-_.mp4", "it's(1)+;=@:!$*,~-_.mp4"],
    ['/dir/a b.txt', 'a b.txt'],
    ['/dir/x/.', 'x'],
    ['/dir/x/y/%2e%2E', 'x'],
    ['/dir/x/y/..', 'x'],
    ['/dir/.hidden', '.hidden'],
    ['/dir/q.txt?v=1', 'q.txt'],
    ['/dir/f.txt#part', 'f.txt'],
    ['/dir/\u00fc.txt', '\u00fc.txt'],
    ['/dir\\bs.txt', 'bs.txt'],
    ['//other/h.txt', 'h.txt'],
    ['http://10.0.0.2:5990/dir/w.txt', 'w.txt'],
  ])('reads the href %j as the entry %j', (href, basename) => {
    const xml = multistatus('D:', response('/dir/', true), response(href, false, 1));
    expect(parseMultistatus(xml, '/dir').map((item) => item.basename)).toEqual(['dir', basename]);
  });

  it('ignores elements of other namespaces that share the local name', () => {
    const xml =
      '<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:x="urn:x">' +
      '<x:response><x:href>/evil</x:href></x:response>' +
      response('/a.txt', false, 3).replaceAll('D:', 'd:') +
      '</d:multistatus>';
    expect(parseMultistatus(xml, '/').map((entry) => entry.filename)).toEqual(['/a.txt']);
  });

  it('keeps a hostile encoded name as one decoded segment', () => {
    const xml = multistatus('D:', response('/', true), response('/a%2Fb', false, 1));
    const [, entry] = parseMultistatus(xml, '/');
    expect(entry?.basename).toBe('a/b');
    expect(isSafeLocalName(entry?.basename ?? '')).toBe(false);
  });

  it('refuses a body that is not XML', () => {
    expect(() => parseMultistatus('<html><body>oops', '/')).toThrow();
  });

  // Most hrefs are read in one pass; one with an escape, "//", a dot segment, a trailing "/", a
  // character outside the plain ones or not from the root takes the URL parser's road. Both
  // roads name the entries alike.
  it.each(['/dir', '/ov_files/dir'])('hrefs of either road, listed as %s', (listed) => {
    const hrefs = [
      ['/dir', ''],
      ['/dir/', ''],
      ['/dir/a.txt', 'a.txt'],
      ['/dir/.hidden', '.hidden'],
      ['/dir/./b', 'b'],
      ['/dir//c', 'c'],
      ['/dir/d/', 'd'],
      ['/dir\\e', 'e'],
      ["/dir/f-_~!$&amp;'()*+,;=:@g", "f-_~!$&'()*+,;=:@g"],
      ['/dir/h%20i', 'h i'],
      ['/dir/j..k', 'j..k'],
      ['//dir/l', 'l'],
      ['/dir/m?', 'm'],
      ['/', ''],
      ['dir/n', 'n'],
      ['/dir/ö', 'ö'],
    ];
    const xml = multistatus(
      'D:',
      ...hrefs.map(([href]) => `<D:response><D:href>${href}</D:href></D:response>`),
    );
    expect(parseMultistatus(xml, listed).map((item) => [item.basename, item.filename])).toEqual(
      hrefs.map(([, name]) => (name === '' ? ['dir', listed] : [name, `${listed}/${name}`])),
    );
  });

  // The scan reads what the XML parser reads, or gives the document up to it. A body is scanned
  // as it arrives: cut anywhere (in a tag, a name, a character's bytes, a reference), it reads as
  // the whole text does and is given up where the whole text is.
  it.each([
    ['prefixed', multistatus('D:', response('/', true), response('/a.txt', false, 5)), true],
    ['default namespace', multistatus('', response('/b', true), response('/b/c', false)), true],
    [
      'references, spaces and an element inside a text',
      '\uFEFF<?xml version="1.0"?>\n<d:multistatus xmlns:d="DAV:" xmlns:x="urn:x">\n' +
        '<d:response><d:href> /a%20b?x=1&amp;y=&#50;&#x33; </d:href>' +
        "<d:propstat><d:prop a='1'><d:getetag>W/&quot;e&quot;<x:i>2</x:i></d:getetag>" +
        '<d:resourcetype><x:collection/></d:resourcetype><d:getcontentlength>7</d:getcontentlength>' +
        '<d:getcontentlength>8</d:getcontentlength></d:prop></d:propstat></d:response>\n' +
        '<d:response/><x:response><d:href>/x</d:href></x:response></d:multistatus>',
      true,
    ],
    ['a comment', multistatus('D:', '<!-- c -->', response('/a', false)), false],
    ['CDATA', multistatus('D:', response('/<![CDATA[a]]>', false)), false],
    [
      'a namespace declared below the root',
      '<multistatus xmlns="DAV:"><response xmlns:q="DAV:"><q:href>/q</q:href></response></multistatus>',
      false,
    ],
    ['an unknown entity', multistatus('D:', response('/a&nbsp;', false)), false],
    ['a bare ampersand', multistatus('D:', response('/a&b', false)), false],
    [
      'an entity named like an object member',
      multistatus('D:', response('/a&constructor;', false)),
      false,
    ],
    ['a reference out of range', multistatus('D:', response('/a&#x110000;', false)), false],
    ['an unclosed reference', multistatus('D:', response('/a&#51', false)), false],
    ['no DAV namespace', '<multistatus><response><href>/a</href></response></multistatus>', false],
    [
      'a reference in an attribute',
      '<d:multistatus xmlns:d="DAV:" x="a&amp;b"><d:response><d:href>/a</d:href></d:response></d:multistatus>',
      false,
    ],
    // A response with the markup of one before it is read by comparing the markup: its own
    // texts still count, whatever they hold.
    [
      'repeated markup with other texts',
      multistatus(
        'D:',
        response('/a', false, 1),
        response(' /b&amp;c&#x41; ', false, 22),
        response('/d', false, 333).replace('"e1"', '&quot;e2&quot;'),
      ),
      true,
    ],
    [
      'repeated markup, one text empty and one given',
      multistatus(
        'D:',
        response('/a', false, 1),
        response('', false, 2),
        response('/c', false, 3).replace('"e1"', ''),
        response('/d', false, 4),
      ),
      true,
    ],
    [
      'repeated markup but for a collection or a property',
      multistatus(
        'D:',
        response('/a', false, 1),
        response('/b', true, 1),
        response('/c', false),
        response('/d', false, 1),
        response('/e', true, 1),
      ),
      true,
    ],
    [
      'repeated markup, pretty printed, a text split by an element',
      multistatus(
        'D:',
        ...['/a', '/b', '/c'].map((href) =>
          response(`${href}<D:x/>-`, false, 1).replaceAll('><', '>\n  <'),
        ),
      ),
      true,
    ],
    [
      'repeated markup with a reference the parser refuses',
      multistatus('D:', response('/a', false, 1), response('/b&nbsp;', false, 1)),
      false,
    ],
    [
      'repeated markup with such a reference in a text not kept',
      multistatus(
        'D:',
        response('/a', false, 1),
        response('/b', false, 1).replace('200 OK', '200 &bad; OK'),
      ),
      false,
    ],
    [
      'repeated markup around a text with an element in it',
      multistatus('D:', response('/a', false, 1), response('/b<D:x/>', false, 1)),
      true,
    ],
    // Characters of two to four bytes, references and a byte order mark, for the pieces to cut.
    [
      'names of several bytes a character, references and a byte order mark',
      '\uFEFF' +
        multistatus(
          'D:',
          response('/', true),
          response('/影片 ü😀.txt', false, 12),
          response('/a&amp;b&#x1F600;&#233;.txt', false, 3).replace('"e1"', '&quot;é&quot;'),
          response('/c', false, 4),
          response('/дом', true),
        ),
      true,
    ],
  ])('%s', async (_, xml, scanned) => {
    const scan = scanMultistatus(xml);
    expect(scan !== null).toBe(scanned);
    if (scan !== null) {
      expect(scan).toEqual(multistatusResponses(xml));
    }
    const entries = await listed(() => parseMultistatus(xml, '/'));
    for (const pieces of piecesOf(new TextEncoder().encode(xml))) {
      const cut = pieces.map((piece) => piece.length).join('+');
      expect(scanPieces(pieces), cut).toEqual(scan);
      expect(await listed(() => readMultistatus(bodyOf(pieces), '/')), cut).toEqual(entries);
    }
  });

  it.each([
    ['unclosed', '<d:multistatus xmlns:d="DAV:"><d:response>'],
    ['crossed', '<d:multistatus xmlns:d="DAV:"><d:response></d:multistatus></d:response>'],
    ['two roots', '<d:multistatus xmlns:d="DAV:"/><d:multistatus xmlns:d="DAV:"/>'],
    ['text outside the root', 'x<d:multistatus xmlns:d="DAV:"/>'],
  ])('gives a malformed document (%s) up, and the parser refuses it', async (_, xml) => {
    expect(scanMultistatus(xml)).toBeNull();
    expect(() => parseMultistatus(xml, '/')).toThrow('无法解析目录列表');
    for (const pieces of piecesOf(new TextEncoder().encode(xml))) {
      expect(scanPieces(pieces)).toBeNull();
      await expect(readMultistatus(bodyOf(pieces), '/')).rejects.toThrow('无法解析目录列表');
    }
  });
});

function entry(filename: string, type: DavEntry['type'] = 'file'): DavEntry {
  return {
    basename: filename.slice(filename.lastIndexOf('/') + 1),
    filename,
    type,
    size: 1,
    lastmod: '',
    etag: '',
  };
}

describe('listing filter', () => {
  it.each([
    { listed: '/a/b', shown: ['x.txt', 'c'] },
    { listed: '/a/b/', shown: ['x.txt', 'c'] },
    { listed: '/a/%62', shown: ['x.txt', 'c'] },
  ])('hides dot entries, the directory and its namesake in $listed', ({ listed }) => {
    const entries = [
      entry('/a/b', 'directory'),
      entry('/a/b/b', 'directory'),
      entry('/a/b/.hidden'),
      entry('/a/b/.qz_manifest.json'),
      entry('/a/b/x.txt'),
      entry('/a/b/c', 'directory'),
    ];
    expect(filterListing(entries, listed, {}).map((item) => item.basename)).toEqual(['x.txt', 'c']);
  });

  it('keeps a file named like the directory, and a namesake directory at the root', () => {
    const nested = filterListing([entry('/a/b/b')], '/a/b', {});
    expect(nested.map((item) => item.basename)).toEqual(['b']);
    const root = filterListing([entry('/ov_files', 'directory')], '/', {});
    expect(root.map((item) => item.basename)).toEqual(['ov_files']);
  });

  it('gives aliases by name', () => {
    const [videos, other] = filterListing(
      [entry('/ov_files/videos', 'directory'), entry('/ov_files/other', 'directory')],
      '/ov_files',
      kDefaultAliases,
    );
    expect(videos?.alias).toBe('视频');
    expect(other?.alias).toBeUndefined();
    // Names of the object's own machinery are plain names.
    const named = filterListing(
      ['constructor', 'toString', '__proto__'].map((name) => entry(`/ov_files/${name}`)),
      '/ov_files',
      kDefaultAliases,
    );
    expect(named.map((item) => item.alias)).toEqual([undefined, undefined, undefined]);
  });
});

describe('paths and names', () => {
  it.each([
    ['', '/'],
    ['/', '/'],
    ['//', '/'],
    ['/a//b/', '/a/b'],
    ['/ov_files///', '/ov_files'],
  ])('normalizeDavDir(%j) is %j', (input, expected) => {
    expect(normalizeDavDir(input)).toBe(expected);
  });

  it.each([
    ['/a/b', '/a/b'],
    ['/', '/'],
    ['a/', 'a'],
    ['/a/b/', '/a/b'],
    ['//', '/'],
    ['/a//b', '/a/b'],
    ['\\a\\b', '/a/b'],
    ['/a%20b/%E5%BD%B1', '/a b/影'],
    ['/a/%2', '/a/%2'],
  ])('normalizeForCompare(%j) is %j', (input, expected) => {
    expect(normalizeForCompare(input)).toBe(expected);
  });

  it('encodes each segment of a URL', () => {
    expect(encodeDavUrl('http://10.0.0.2:5990/', '/ov_files/我的 #1/a?.txt')).toBe(
      'http://10.0.0.2:5990/ov_files/%E6%88%91%E7%9A%84%20%231/a%3F.txt',
    );
  });

  it.each([
    ['/home/u/a.txt', 'a.txt'],
    ['C:\\Users\\u\\b.mp4', 'b.mp4'],
    ['plain', 'plain'],
    ['/dir/', '/dir/'],
  ])('localBaseName(%j) is %j', (input, expected) => {
    expect(localBaseName(input)).toBe(expected);
  });

  it.each([
    ['a.txt', true],
    ['影片 (1).mp4', true],
    ['.bashrc', true],
    ['', false],
    ['.', false],
    ['..', false],
    ['a/b', false],
    ['a\\b', false],
    ['a\u0000b', false],
    ['bell\u0007', false],
    ['del\u007f', false],
  ])('isSafeLocalName(%j) is %j', (name, safe) => {
    expect(isSafeLocalName(name)).toBe(safe);
    if (!safe) {
      expect(() => joinLocalName('/home/u/Downloads', name)).toThrow('无效的文件名');
    }
  });

  it.each([
    ['report.pdf', 2, 'report (2).pdf'],
    ['archive.tar.gz', 1, 'archive.tar (1).gz'],
    ['README', 1, 'README (1)'],
    ['.env', 3, '.env (3)'],
  ])('numberedName(%j, %d) is %j', (name, n, expected) => {
    expect(numberedName(name, n)).toBe(expected);
  });

  it('takes the next free numbered name', async () => {
    const taken = new Set(['/d/a.txt', '/d/a (1).txt']);
    await expect(nextFreeLocalPath('/d/', 'a.txt', async (p) => taken.has(p))).resolves.toBe(
      '/d/a (2).txt',
    );
    await expect(nextFreeLocalPath('/d', 'b.txt', async (p) => taken.has(p))).resolves.toBe(
      '/d/b.txt',
    );
  });

  it.each([
    ['setup.EXE', true],
    ['run.sh', true],
    ['tool.AppImage', true],
    ['app.desktop', true],
    ['x.apk', true],
    ['notes.txt', false],
    ['sh', false],
  ])('isPossiblyExecutable(%j) is %j', (name, executable) => {
    expect(isPossiblyExecutable(name)).toBe(executable);
  });
});

describe('credentials', () => {
  it.each([
    ['user', 'pw', 'Basic dXNlcjpwdw=='],
    ['用户', '密码', 'Basic 55So5oi3OuWvhueggQ=='],
    ['', '', 'Basic Og=='],
  ])('basicAuthorization(%j, %j)', (user, password, expected) => {
    expect(basicAuthorization(user, password)).toBe(expected);
  });
});

describe('upload policies and texts', () => {
  it.each([
    [0, 600_000, null],
    [104_857_600, 600_000, null],
    [104_857_601, 3_600_000, '大文件上传可能较慢，请耐心等待'],
    [2_147_483_648, 3_600_000, '大文件上传可能较慢，请耐心等待'],
    [2_147_483_649, 21_600_000, '超大文件上传时间较长，请保持程序前台并耐心等待'],
  ])('a %d-byte upload', (size, timeoutMs, reason) => {
    expect(uploadSizePolicy(size)).toEqual({ timeoutMs, large: reason !== null, reason });
  });

  it.each([
    [401, 'Unauthorized', '上传失败：目标设备要求身份验证'],
    [403, '', '上传失败：目标设备拒绝访问当前目录'],
    [404, '', '上传失败：目标目录不存在'],
    [405, '', '上传失败：目标设备不支持当前上传方式'],
    [409, '', '上传失败：目标目录状态异常，请先确认目录是否存在'],
    [507, 'Insufficient Storage', '上传失败：目标设备异常（HTTP 507 Insufficient Storage）'],
    [413, '', '上传失败：HTTP 413'],
    [0, '', '上传请求失败：目标设备未正常响应，或连接被中断'],
  ])('status %d', (status, statusText, text) => {
    expect(uploadErrorText(status, statusText)).toBe(text);
  });
});
