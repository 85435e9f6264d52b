// Locations shared by the browser tests: the repository, the page, the server and the screenshots.
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PAGE_FILE = path.join(REPO_ROOT, 'webclient', 'index.html');
export const SERVER_BIN = process.env.BELLWICK_SERVER_BIN || path.join(REPO_ROOT, 'build', 'bin', 'bellwick-server');
export const SHOTS_DIR = path.resolve(REPO_ROOT, process.env.BELLWICK_SHOTS_DIR || path.join('build', 'e2e-shots'));
export const CHROMIUM = process.env.BELLWICK_CHROMIUM || '/usr/bin/chromium';
