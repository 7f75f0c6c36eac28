// The built page for the browser suites: the build folder's copy when NIMBRA_UI_DIST names one
// (as the test runner of the build does), else a fresh build into a temporary folder.
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export default async function setup(project) {
  let dist = process.env.NIMBRA_UI_DIST;
  let made = null;
  if (!dist) {
    made = await mkdtemp(path.join(tmpdir(), 'nimbra-page-'));
    dist = made;
    execFileSync(process.execPath, ['scripts/fonts.mjs'], { cwd: ui, stdio: 'ignore' });
    await build({ root: ui, logLevel: 'warn', build: { outDir: dist, emptyOutDir: true } });
  }
  project.provide('dist', path.resolve(dist));
  return async () => {
    if (made) await rm(made, { recursive: true, force: true });
  };
}
