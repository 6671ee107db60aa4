// Path rules of the WebDAV screens: DAV directories and children, peer URLs, local names.

// "/" for an empty text, runs of "/" collapsed, trailing "/" removed ("/" stays "/").
export function normalizeDavDir(path: string): string {
  if (path === '') {
    return '/';
  }
  const collapsed = path.replace(/\/{2,}/g, '/');
  if (collapsed === '/') {
    return '/';
  }
  const trimmed = collapsed.replace(/\/+$/, '');
  return trimmed === '' ? '/' : trimmed;
}

export function davChildPath(dir: string, name: string): string {
  return dir.endsWith('/') ? `${dir}${name}` : `${dir}/${name}`;
}

// The base URL without its trailing "/" and the DAV path, each segment percent-encoded.
export function encodeDavUrl(baseUrl: string, davPath: string): string {
  const base = baseUrl.replace(/\/+$/, '');
  const encoded = davPath
    .split('/')
    .map((segment) => encodeURIComponent(segment))
    .join('/');
  return `${base}${encoded.startsWith('/') ? '' : '/'}${encoded}`;
}

function tryDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// What normalizeForCompare changes: an escape, a backslash, a run of slashes, a trailing slash.
const kNotComparable = /[%\\]|\/\/|.\/$/;

// The form two DAV paths are compared in: decoded where possible, "/" separators, single
// slashes, no trailing slash.
export function normalizeForCompare(path: string): string {
  // Most paths are in that form already: a listing compares 10,000 of them.
  if (!kNotComparable.test(path)) {
    return path;
  }
  const unified = tryDecode(path)
    .replace(/\\/g, '/')
    .replace(/\/{2,}/g, '/');
  return unified.length > 1 ? unified.replace(/\/$/, '') : unified;
}

// The text after the last slash or backslash; the whole text when that is empty.
export function localBaseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const tail = path.slice(cut + 1);
  return tail === '' ? path : tail;
}

export function parentDavPath(path: string, root = '/ov_files'): string {
  const normalized = normalizeDavDir(path);
  const cut = normalized.lastIndexOf('/');
  const parent = cut <= 0 ? '' : normalized.slice(0, cut);
  return parent === '' ? root : parent;
}

export const kInvalidFileName = '无效的文件名';

// A name from a peer may become one local path component only: no separators, NUL or control
// characters, and not "." or "..".
export function isSafeLocalName(name: string): boolean {
  if (name === '' || name === '.' || name === '..') {
    return false;
  }
  // eslint-disable-next-line no-control-regex
  return !/[/\\\u0000-\u001f\u007f]/.test(name);
}

// The folder joined with one safe component; throws kInvalidFileName otherwise, so that the
// joined path cannot leave the folder.
export function joinLocalName(folder: string, name: string): string {
  if (!isSafeLocalName(name)) {
    throw new Error(kInvalidFileName);
  }
  const base = folder.replace(/[/\\]+$/, '');
  return `${base === '' ? '' : base}/${name}`;
}

// "name (n).ext" for n = 1, 2, ...; the extension is the last dot's part unless the name starts
// with its only dot.
export function numberedName(name: string, n: number): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) {
    return `${name} (${n})`;
  }
  return `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
}

// The first of path, "name (1).ext", "name (2).ext", ... that `taken` does not claim.
export async function nextFreeLocalPath(
  folder: string,
  name: string,
  taken: (path: string) => Promise<boolean>,
): Promise<string> {
  let candidate = joinLocalName(folder, name);
  for (let n = 1; await taken(candidate); n += 1) {
    candidate = joinLocalName(folder, numberedName(name, n));
  }
  return candidate;
}
