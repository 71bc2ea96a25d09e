import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import { defineConfig, globalIgnores } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The page's layers, one direction: components render state and call its intents, state
// holds the workspace and reaches the shell through bridge/, and logic/ is plain functions.
const layerRule = (patterns) => ({
  'no-restricted-imports': ['error', { patterns }],
});

export default defineConfig([
  globalIgnores(['dist/']),
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**'],
    extends: [reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
  },
  {
    // No import cycles, dynamic imports included: a module in a cycle can run before what it
    // imports is defined, and the page's files depend on each other in one direction only.
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [
        createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] }),
      ],
    },
    rules: { 'import-x/no-cycle': ['error', { ignoreExternal: true }] },
  },
  {
    files: ['tests/**', 'vite.config.ts'],
    languageOptions: { globals: globals.node },
  },
  {
    files: ['bench/**'],
    // The benchmark's page functions run in Chromium, the rest in Node.
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['src/components/**'],
    // Tests set up the shell's bridge and browser storage around the whole page.
    ignores: ['**/*.test.{ts,tsx}'],
    rules: layerRule([
      {
        regex: '(^|/)bridge(/|$)',
        message: 'Components call the intents of state/; only state/ talks to the shell.',
      },
    ]),
  },
  {
    files: ['src/state/**'],
    rules: layerRule([
      {
        regex: '(^|/)components(/|$)',
        message: 'state/ holds the workspace for the screens; it imports none of components/.',
      },
    ]),
  },
  {
    files: ['src/bridge/**'],
    rules: layerRule([
      {
        regex: '(^|/)(state|components)(/|$)',
        message:
          'bridge/ only carries calls to the shell; it imports neither state/ nor components/.',
      },
    ]),
  },
  {
    files: ['src/logic/**'],
    rules: layerRule([
      { regex: '^react(-dom)?(/|$)', message: 'logic/ is plain functions, without React.' },
      {
        regex: '(^|/)(state|bridge|components)(/|$)',
        message: 'logic/ is the bottom layer: it imports none of state/, bridge/ or components/.',
      },
    ]),
  },
]);
