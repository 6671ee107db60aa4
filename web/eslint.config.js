// ESLint for web/ and tests/e2e/: bulletproof-react's import rules (no cycles, no cross-feature
// imports, one direction app -> features -> lib), kebab-case files, and the bridge rules of
// STYLE.md 18 (only features/<f>/api/ calls invoke; only tests swap the transport).
// `npm run lint` runs it from the repository root (-c), so that tests/e2e/ lies inside ESLint's
// base path; the file patterns below are made relative to wherever ESLint runs from.
import { readdirSync } from 'node:fs';
import { dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import js from '@eslint/js';
import checkFile from 'eslint-plugin-check-file';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const webDir = dirname(fileURLToPath(import.meta.url));
// A path of web/ as a pattern relative to ESLint's base path (the cwd with -c, else web/).
const at = (path) => relative(process.cwd(), resolve(webDir, path)).replaceAll('\\', '/');

const features = readdirSync(resolve(webDir, 'src/features'), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const zones = [
  // A feature imports no other feature: shared code goes to src/lib (or src/components...).
  ...features.map((feature) => ({
    target: `./src/features/${feature}`,
    from: './src/features',
    except: [`./${feature}`],
    message: 'features do not import each other; move shared code to src/lib',
  })),
  // One direction: app -> features -> shared modules.
  { target: './src/features', from: './src/app' },
  {
    target: ['./src/components', './src/hooks', './src/lib', './src/types', './src/utils'],
    from: ['./src/features', './src/app'],
  },
  // No screen knows its transport: only the bridge (and the fake bridge) reach the transports.
  {
    target: ['./src/features', './src/app'],
    from: './src/lib/transports',
    message: 'use @/lib/bridge; transports are its private detail',
  },
];

const relativeParentImports = {
  group: ['../*'],
  message: 'import through the @/ alias instead of ../',
};
const noTestHooks = {
  name: '@/lib/bridge',
  importNames: ['setTransportForTests'],
  message: 'tests install a fake with installFakeBridge() from @/testing/fake-bridge',
};
const noDirectInvoke = {
  name: '@/lib/bridge',
  importNames: ['invoke', 'setTransportForTests'],
  message: 'call the typed wrapper in features/<feature>/api/<command-name>.ts instead',
};

export default tseslint.config(
  { ignores: [at('dist/'), at('node_modules/'), at('public/')] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { import: importPlugin, 'check-file': checkFile },
    languageOptions: { globals: globals.browser },
    settings: {
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import/resolver': {
        typescript: {
          project: [resolve(webDir, 'tsconfig.json'), resolve(webDir, 'tsconfig.node.json')],
          noWarnOnMultipleProjects: true,
        },
        node: true,
      },
    },
    rules: {
      'import/no-cycle': 'error',
      'import/no-restricted-paths': ['error', { basePath: webDir, zones }],
      'import/no-duplicates': 'error',
      'import/order': [
        'error',
        {
          groups: ['builtin', 'external', 'internal', 'parent', 'sibling', 'index', 'object'],
          pathGroups: [{ pattern: '@/**', group: 'internal' }],
          pathGroupsExcludedImportTypes: ['builtin'],
          'newlines-between': 'always',
          alphabetize: { order: 'asc', caseInsensitive: true },
        },
      ],
      'no-restricted-imports': ['error', { patterns: [relativeParentImports] }],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      'check-file/filename-naming-convention': [
        'error',
        { '**/*.{ts,tsx}': 'KEBAB_CASE' },
        { ignoreMiddleExtensions: true },
      ],
    },
  },
  {
    files: [at('src/**/*.{ts,tsx}')],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.flat['recommended-latest'].rules,
      'check-file/folder-naming-convention': ['error', { [at('src/**/')]: 'KEBAB_CASE' }],
    },
  },
  {
    files: [at('src/**/*.{ts,tsx}')],
    ignores: [at('src/testing/**'), at('src/**/*.test.{ts,tsx}')],
    rules: {
      'no-restricted-imports': [
        'error',
        { paths: [noTestHooks], patterns: [relativeParentImports] },
      ],
    },
  },
  {
    files: [at('src/app/**'), at('src/features/*/components/**'), at('src/features/*/hooks/**')],
    ignores: [at('src/**/*.test.{ts,tsx}')],
    rules: {
      'no-restricted-imports': [
        'error',
        { paths: [noDirectInvoke], patterns: [relativeParentImports] },
      ],
    },
  },
  {
    files: [at('*.config.{js,ts}'), at('scripts/**'), at('../tests/e2e/**')],
    languageOptions: { globals: globals.node },
  },
  {
    // import/order looks for a package.json above the file; tests/e2e/ has none.
    files: [at('../tests/e2e/**')],
    rules: { 'import/order': 'off' },
  },
);
