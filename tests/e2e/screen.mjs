// Headless Chromium screens showing the web client, with what the tests look at: tiles, sheets,
// the tones played and anything the page should never do (errors, policy violations, dialogs).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, SHOTS_DIR } from './paths.mjs';

export const FULL = { width: 1024, height: 768 };
export const PORTRAIT = { width: 768, height: 1024 };
export const PHONE = { width: 390, height: 844 };
/** A whole suite fails instead of hanging when something never answers. */
export const SUITE_TIMEOUT = 240000;

/** `extraArgs`: further Chromium switches, e.g. a host resolver rule that names an address. */
export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
  });
}

// Runs in the page before its own script: records every oscillator started, every policy
// violation and every WebSocket opened (with the page's time of opening).
function instrument() {
  window.__tones = [];
  window.__violations = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function record(...args) {
    window.__tones.push({ wave: this.type, freq: this.frequency.value, at: Date.now() });
    return start.apply(this, args);
  };
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.__sockets = 0;
  window.__socketsAt = [];
  const Native = window.WebSocket;
  window.WebSocket = class Counted extends Native {
    constructor(...args) { super(...args); window.__sockets += 1; window.__socketsAt.push(Date.now()); }
  };
}

export class Screen {
  constructor() {
    this.problems = [];
    /** Every URL the page requested, from its own load on. */
    this.requests = [];
  }

  /** Opens the url in a context of its own; the screen exists before its page, so it can be named early. */
  async open(browser, url, { viewport = FULL, clock = false, live = true, init } = {}) {
    this.context = await browser.newContext({ viewport });
    await this.context.addInitScript(instrument);
    if (init) await this.context.addInitScript(init);
    this.page = await this.context.newPage();
    this.watch();
    if (clock) await this.page.clock.install();
    await this.page.goto(url);
    if (live) await this.live();
    return this;
  }

  /** Records the page's requests and what it must never do: throw, break its policy or open a browser dialog. */
  watch() {
    const { page } = this;
    page.setDefaultTimeout(10000);
    page.on('request', (r) => this.requests.push(r.url()));
    page.on('pageerror', (e) => this.problems.push(`uncaught: ${e.message}`));
    page.on('dialog', (d) => { this.problems.push(`dialog opened: ${d.message()}`); d.dismiss().catch(() => {}); });
    page.on('console', (m) => {
      if (/Content Security Policy|Trusted(HTML|Script)/i.test(m.text())) this.problems.push(`policy: ${m.text()}`);
    });
  }

  get opened() { return Boolean(this.page); }

  live() { return this.page.waitForSelector('.conn[data-state="live"]'); }
  tile(roomId) { return this.page.locator(`.tile[data-room-id="${roomId}"]`); }
  sheet() { return this.page.locator('dialog[open]').last(); }

  /** Waits until the room's tile matches the extra selector, e.g. '.paged.flash-fast' or ':not(.paged)'. */
  waitTile(roomId, selector) { return this.page.waitForSelector(`.tile[data-room-id="${roomId}"]${selector}`); }

  async tileText(roomId) { return (await this.tile(roomId).innerText()).replace(/\s+/g, ' ').trim(); }

  async openRoom(roomId) {
    await this.tile(roomId).click();
    await this.page.waitForSelector('dialog.room-sheet[open]');
    return this.sheet();
  }

  async closeSheets() {
    for (let open = await this.page.locator('dialog[open]').count(); open > 0; open--) {
      await this.sheet().getByRole('button', { name: 'Close', exact: true }).click();
    }
    await this.page.waitForSelector('dialog[open]', { state: 'detached' });
  }

  async action(name) { await this.page.locator(`[data-action="${name}"]`).first().click(); }

  async enableSound() {
    await this.page.locator('[data-action="mute"].sound-locked').click();
    await this.page.waitForSelector('[data-action="mute"]:not(.sound-locked)');
  }

  tones() { return this.page.evaluate(() => window.__tones); }
  violations() { return this.page.evaluate(() => window.__violations); }

  /** Fails the test if the page threw, broke its policy or opened a browser dialog. */
  async assertClean() {
    assert.deepEqual([...this.problems, ...(await this.violations())], []);
  }

  /** Visible controls smaller than a 44 px touch target, by their text. */
  smallTargets() {
    return this.page.evaluate(() => [...document.querySelectorAll('button, select, input, textarea')]
      .filter((n) => n.checkVisibility() && n.type !== 'checkbox')
      .filter((n) => { const r = n.getBoundingClientRect(); return r.width < 44 || r.height < 44; })
      .map((n) => n.textContent.trim() || n.getAttribute('aria-label') || n.name));
  }

  /** Where the screenshot of that name goes, its folder made. */
  shotPath(name) {
    mkdirSync(SHOTS_DIR, { recursive: true });
    return path.join(SHOTS_DIR, `${name}.png`);
  }

  async shot(name) { await this.page.screenshot({ path: this.shotPath(name) }); }

  close() { return this.context?.close(); }
}
