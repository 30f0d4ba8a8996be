// Grafana's shared rules, as its own plugins use them, over everything of ours here: the browser
// half, the dev shell and the tests that drive it.
import grafanaConfig from '@grafana/eslint-config';

export default [
  { ignores: ['node_modules/', 'dist/'] },
  ...grafanaConfig,
  // The shared config names no files; without this, ESLint would lint only the .js ones.
  { files: ['**/*.{ts,tsx,js,mjs}'] },
];
