// Every symbol or emoji character the page's sources write (its own texts and those it is given)
// is in a font installed here: the page shows it through fontconfig, and a character no font has
// is a box. scripts/install-deps.sh installs the fonts.

import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

const kSources = join(__dirname, '../../..');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      return sourceFiles(path);
    }
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// General punctuation to the miscellaneous symbols and arrows, and the emoji planes; not the
// variation selectors, which have no glyph of their own.
const isSymbol = (point: number) =>
  (point >= 0x2000 && point < 0x3000 && point !== 0x200d) || (point >= 0x1f000 && point < 0x1fb00);

function symbolsOf(files: string[]): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of files) {
    for (const char of readFileSync(file, 'utf8')) {
      if (isSymbol(char.codePointAt(0)!) && !found.has(char)) {
        found.set(char, file.slice(kSources.length + 1));
      }
    }
  }
  return found;
}

const fontsWith = (char: string) =>
  execFileSync('fc-list', [`:charset=${char.codePointAt(0)!.toString(16)}`, 'family'], {
    encoding: 'utf8',
  }).trim();

describe('symbol fonts', () => {
  const symbols = symbolsOf(sourceFiles(kSources));

  it('finds the emoji the feedback dialog writes', () => {
    for (const char of ['✅', '❌', '💡']) {
      expect(symbols.has(char), char).toBe(true);
    }
  });

  it('has a font for each symbol', () => {
    const missing = [...symbols]
      .filter(([char]) => fontsWith(char) === '')
      .map(
        ([char, file]) => `U+${char.codePointAt(0)!.toString(16).toUpperCase()} ${char} (${file})`,
      );
    expect(missing).toEqual([]);
  });
});
