// Pins the page's one inline <script> and one inline <style> in its Content-Security-Policy by
// their SHA-256 hashes. After editing webclient/index.html run:
//   node tests/e2e/csp-hashes.mjs --write
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { PAGE_FILE } from './paths.mjs';

const sha256 = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

function only(html, tag) {
  const found = [...html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'g'))];
  if (found.length !== 1) throw new Error(`expected exactly one inline <${tag}> in the page, found ${found.length}`);
  return found[0][1];
}

/** The hashes the page's own inline script and style must be allowed by. */
export function expectedHashes(html) {
  return { script: sha256(only(html, 'script')), style: sha256(only(html, 'style')) };
}

/** The script-src and style-src sources listed by the page's policy meta tag. */
export function pinnedHashes(html) {
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html);
  if (!policy) throw new Error('the page has no Content-Security-Policy meta tag');
  const directive = (name) => (new RegExp(`(?:^|;)\\s*${name} ([^;]*)`).exec(policy[1]) || [, ''])[1].trim();
  return { script: directive('script-src'), style: directive('style-src'), policy: policy[1] };
}

function write() {
  let html = readFileSync(PAGE_FILE, 'utf8');
  const want = expectedHashes(html);
  html = html
    .replace(/(script-src )[^;"]*/, `$1${want.script}`)
    .replace(/(style-src )[^;"]*/, `$1${want.style}`);
  writeFileSync(PAGE_FILE, html);
  console.log(`script-src ${want.script}\nstyle-src ${want.style}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv.includes('--write')) write();
