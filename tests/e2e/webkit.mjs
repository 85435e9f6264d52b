// WebKit screens: WebKitGTK's MiniBrowser driven over WebDriver (WebKitWebDriver) on a private
// Xvfb display, the engine of iPads. Xvfb listens on a Unix socket only, the driver on loopback.
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Builder, By } from 'selenium-webdriver';
import { SHOTS_DIR } from './paths.mjs';

export const MINIBROWSER = process.env.BELLWICK_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const WEBDRIVER = process.env.BELLWICK_WEBKITWEBDRIVER || '/usr/bin/WebKitWebDriver';
export const TABLET = { width: 1180, height: 820 };
export const PHONE = { width: 390, height: 844 };

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => { const p = srv.address().port; srv.close(() => resolve(p)); });
  });
}

/** Starts Xvfb on the first free display; answers the process and its display number. */
function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let log = '';
  proc.stderr.on('data', (d) => { log = (log + d).slice(-4000); });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Xvfb did not report a display:\n${log}`)), 15000);
    proc.once('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited (${code}):\n${log}`)); });
    proc.stdio[3].once('data', (d) => { clearTimeout(timer); resolve({ proc, display: `:${String(d).trim()}` }); });
  });
}

async function stopProcess(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  if (!(await Promise.race([gone.then(() => true), sleep(5000).then(() => false)]))) proc.kill('SIGKILL');
}

/** One MiniBrowser window under WebDriver; every call goes to the page over the wire. */
export class WebKit {
  static async launch() {
    for (const file of [MINIBROWSER, WEBDRIVER]) {
      if (!existsSync(file)) throw new Error(`${file} is missing: install webkit2gtk-driver (scripts/install-deps.sh)`);
    }
    const wk = new WebKit();
    try {
      const x = await startXvfb();
      wk.xvfb = x.proc;
      wk.display = x.display;
      const port = await freePort();
      wk.driverProc = spawn(WEBDRIVER, [`--port=${port}`, '--host=local'], { env: { ...process.env, DISPLAY: x.display }, stdio: 'ignore' });
      wk.driver = await wk.connect(port);
    } catch (e) {
      await wk.quit();
      throw e;
    }
    return wk;
  }

  async connect(port) {
    const deadline = Date.now() + 15000;
    for (;;) {
      try {
        return await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
          browserName: 'MiniBrowser',
          'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation', '--full-screen'] },
        }).build();
      } catch (e) {
        if (Date.now() > deadline) throw e;
        await sleep(250);
      }
    }
  }

  async quit() {
    try { await this.driver?.quit(); } catch { /* the browser is gone already */ }
    await stopProcess(this.driverProc);
    await stopProcess(this.xvfb);
  }

  /** Sizes the window to `viewport` (full-screen mode: no toolbar, the page is the window) and loads the url. */
  async open(url, viewport) {
    await this.driver.manage().window().setRect({ x: 0, y: 0, width: viewport.width, height: viewport.height });
    await this.driver.get(url);
    const [w, h] = await this.js('return [innerWidth, innerHeight]');
    if (w !== viewport.width || h !== viewport.height) throw new Error(`the viewport is ${w}x${h}, not ${viewport.width}x${viewport.height}`);
    await this.js(`window.__errors = [];
      addEventListener('error', (e) => window.__errors.push(e.message));
      document.addEventListener('securitypolicyviolation', (e) => window.__errors.push('policy ' + e.violatedDirective));`);
    await this.waitFor(`return document.querySelector('.conn').dataset.state === 'live'`);
  }

  js(script, ...args) { return this.driver.executeScript(script, ...args); }

  /** Polls a script until it answers something truthy; answers that. */
  waitFor(script, ...args) { return this.waitWithin(10000, script, ...args); }

  /** waitFor with a deadline of its own, in ms. */
  async waitWithin(ms, script, ...args) {
    const deadline = Date.now() + ms;
    for (;;) {
      const v = await this.js(script, ...args);
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script} ${JSON.stringify(args)}`);
      await sleep(50);
    }
  }

  find(css) { return this.driver.findElement(By.css(css)); }
  async tap(css) { await this.find(css).click(); }

  /** Errors and policy violations since the page loaded. */
  errors() { return this.js('return window.__errors'); }

  /**
   * The RGB pixels of a viewport rectangle as the X server shows them. Unlike a WebDriver screenshot,
   * which paints the page afresh, this is what is on the screen, stale paint included.
   */
  async onScreen(rect) {
    const { stdout } = await run('xwd', ['-root', '-silent', '-display', this.display], { encoding: 'buffer', maxBuffer: 64 << 20 });
    const field = (i) => stdout.readUInt32BE(i * 4);
    const [headerSize, byteOrder, bitsPerPixel, bytesPerLine, redMask, colours] = [field(0), field(7), field(11), field(12), field(14), field(19)];
    if (byteOrder !== 0 || redMask !== 0xff0000 || bitsPerPixel < 24) throw new Error(`xwd: unexpected pixel format ${bitsPerPixel} bpp, order ${byteOrder}`);
    const bytes = bitsPerPixel / 8;
    const [top] = await this.js('return [outerHeight - innerHeight]');
    const start = headerSize + colours * 12;
    const x0 = Math.round(rect.x);
    const width = Math.round(rect.width);
    const rgb = [];
    for (let y = Math.round(rect.y + top); y < Math.round(rect.y + top + rect.height); y++) {
      for (let x = x0; x < x0 + width; x++) {
        const at = start + y * bytesPerLine + x * bytes;
        rgb.push(stdout[at + 2], stdout[at + 1], stdout[at]);
      }
    }
    return Buffer.from(rgb);
  }

  async shot(name) {
    const dir = path.join(SHOTS_DIR, 'webkit');
    mkdirSync(dir, { recursive: true });
    await this.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))');
    writeFileSync(path.join(dir, `${name}.png`), Buffer.from(await this.driver.takeScreenshot(), 'base64'));
  }
}
