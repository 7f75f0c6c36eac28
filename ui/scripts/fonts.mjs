// Decodes the two variable fonts from their npm packages into TrueType files under
// src/assets/fonts/, where the stylesheet picks them up. The packages ship the fonts as WOFF2;
// woff2_decompress (Debian package "woff2") turns them back into the TrueType fonts they wrap.
// Inter is then cut to the characters the page's texts use with pyftsubset (Debian package
// "fonttools"): 882 KB become about 130 KB, which the web process holds and parses at every
// start. Both axes (weight, optical size) stay.
// A font is made again when its package file is newer than the made one or its recipe changed.
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'src/assets/fonts');

// Printable ASCII and Latin-1 (patch notes come from the server in English, now and then with an
// accented name), the dashes, quotes, bullet and ellipsis of the texts, the narrow spaces that
// date and time formats put before "AM"/"PM", and the status dot "●".
const PAGE_CHARACTERS = [
  'U+0020-007E',
  'U+00A0-00FF',
  'U+2009',
  'U+2013-2014',
  'U+2018-2019',
  'U+201C-201D',
  'U+2022',
  'U+2026',
  'U+202F',
  'U+25CF',
].join(',');

const fonts = [
  // Inter 4.001, axes weight 100-900 and optical size 14-32; tabular figures kept for the
  // progress numbers.
  {
    name: 'Inter',
    from: 'node_modules/inter-ui/variable/InterVariable.woff2',
    subset: [`--unicodes=${PAGE_CHARACTERS}`, '--layout-features+=tnum'],
  },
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

const readText = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
};

mkdirSync(out, { recursive: true });
for (const { name, from, subset } of fonts) {
  const source = join(root, from);
  const target = join(out, `${name}.ttf`);
  const recipeFile = join(out, `${name}.recipe`);
  const recipe = JSON.stringify({ from, subset: subset ?? null });
  if (mtime(target) >= mtime(source) && readText(recipeFile) === recipe) continue;
  // Make the font in a private folder and rename it into place, so that two builds running at
  // once never see a half-written font.
  const work = mkdtempSync(join(tmpdir(), 'nimbra-font-'));
  try {
    copyFileSync(source, join(work, `${name}.woff2`));
    execFileSync('woff2_decompress', [join(work, `${name}.woff2`)], { stdio: 'inherit' });
    let made = join(work, `${name}.ttf`);
    if (subset) {
      const cut = join(work, `${name}-cut.ttf`);
      execFileSync('pyftsubset', [made, ...subset, `--output-file=${cut}`], { stdio: 'inherit' });
      made = cut;
    }
    renameSync(made, target);
    writeFileSync(join(work, 'recipe'), recipe);
    renameSync(join(work, 'recipe'), recipeFile);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
