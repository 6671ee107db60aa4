// Every symbol or emoji character the page's sources write (its own texts and those it is given)
// is in a font installed here (fontconfig's list of each font's characters): the page shows it
// through fontconfig, and a character no font has is a box. scripts/install-deps.sh installs the
// fonts.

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

// Every installed font's characters, as fontconfig lists their ranges ("20-7e a0-17f 192 ...").
function installedRanges(): [number, number][] {
  const listed = execFileSync('fc-list', ['--format=%{charset}\\n'], { encoding: 'utf8' });
  return listed
    .split(/\s+/)
    .filter((range) => range !== '')
    .map((range) => {
      const [low, high = low] = range.split('-') as [string, string?];
      return [Number.parseInt(low, 16), Number.parseInt(high, 16)];
    });
}

describe('symbol fonts', () => {
  const symbols = symbolsOf(sourceFiles(kSources));

  it('finds the emoji the feedback dialog writes', () => {
    for (const char of ['✅', '❌', '💡']) {
      expect(symbols.has(char), char).toBe(true);
    }
  });

  it('has a font for each symbol', () => {
    const ranges = installedRanges();
    const covered = (point: number) => ranges.some(([low, high]) => point >= low && point <= high);
    const missing = [...symbols]
      .filter(([char]) => !covered(char.codePointAt(0)!))
      .map(
        ([char, file]) => `U+${char.codePointAt(0)!.toString(16).toUpperCase()} ${char} (${file})`,
      );
    expect(missing).toEqual([]);
    // The check itself: a character of the emoji planes no font has.
    expect(covered(0x1faff)).toBe(false);
  });
});
