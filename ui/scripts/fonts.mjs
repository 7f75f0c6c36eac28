// Decodes the two variable fonts from their npm packages into TrueType files under
// src/assets/fonts/, where the stylesheet picks them up. The packages ship the fonts as WOFF2;
// woff2_decompress (Debian package "woff2") turns them back into the TrueType fonts they wrap.
// A font is decoded again only when its package file is newer than the decoded one.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'src/assets/fonts');

const fonts = [
  // Inter 4.001, axes weight 100-900 and optical size 14-32.
  { name: 'Inter', from: 'node_modules/inter-ui/variable/InterVariable.woff2' },
  // Cinzel, weight axis 400-900 (the package's Latin part, which holds every glyph the page uses).
  { name: 'Cinzel', from: 'node_modules/@fontsource-variable/cinzel/files/cinzel-latin-wght-normal.woff2' },
];

const mtime = (path) => {
  try {
    return statSync(path).mtimeMs;
  } catch {
    return -1;
  }
};

mkdirSync(out, { recursive: true });
for (const { name, from } of fonts) {
  const source = join(root, from);
  const target = join(out, `${name}.ttf`);
  if (mtime(target) >= mtime(source)) continue;
  // Decode in a private folder and rename into place, so that two builds running at once never
  // see a half-written font.
  const work = mkdtempSync(join(tmpdir(), 'nimbra-font-'));
  try {
    copyFileSync(source, join(work, `${name}.woff2`));
    execFileSync('woff2_decompress', [join(work, `${name}.woff2`)], { stdio: 'inherit' });
    renameSync(join(work, `${name}.ttf`), target);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
