// Keeping the screen on: the Screen Wake Lock where the browser offers it; on an address that is not
// a secure context (plain http on the practice network) a muted inline video; advice where neither can.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, Screen, launchBrowser } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

// Stands in for the browser's wake lock, counting requests and able to release the lock.
function fakeWakeLock() {
  window.__wake = { requests: [], release: () => {} };
  Object.defineProperty(Navigator.prototype, 'wakeLock', {
    configurable: true,
    get: () => ({
      request: async (type) => {
        window.__wake.requests.push(type);
        const listeners = [];
        window.__wake.release = () => listeners.splice(0).forEach((fn) => fn());
        return { addEventListener: (name, fn) => { if (name === 'release') listeners.push(fn); } };
      },
    }),
  });
}

// An engine with neither a wake lock nor a canvas stream to play.
function nothingKeepsAwake() {
  delete Navigator.prototype.wakeLock;
  delete HTMLCanvasElement.prototype.captureStream;
}

const advice = (screen) => screen.sheet().locator('section', { hasText: 'Keep the screen on' }).locator('p').innerText();
/** A host name that is not a secure context, mapped to the loopback address by the browser itself. */
const INSECURE_HOST = 'bellwick-lan.test';

/** Runs in the page: what keeps the screen on. */
function keepAwake() {
  const v = document.querySelector('video.keep-awake');
  return {
    secure: isSecureContext, wakeLock: 'wakeLock' in navigator,
    video: v && { playing: !v.paused, muted: v.muted, inline: v.playsInline, loop: v.loop, stream: v.srcObject instanceof MediaStream },
  };
}

describe('keeping the screen on', { timeout: SUITE_TIMEOUT }, () => {
  const { server, open } = useBellwick();
  let insecure;

  before(async () => { insecure = await launchBrowser([`--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`]); });
  after(async () => { await insecure?.close(); });

  it('holds a screen wake lock and takes it again when the page is shown after a release', async () => {
    const s = await open(server.base, { init: fakeWakeLock });
    await s.page.waitForFunction(() => window.__wake.requests.length === 1);
    assert.deepEqual(await s.page.evaluate(() => window.__wake.requests), ['screen']);
    await s.action('settings');
    assert.equal(await advice(s), 'This screen stays on while Bellwick is open.');
    await s.page.evaluate(() => { window.__wake.release(); document.dispatchEvent(new Event('visibilitychange')); });
    await s.page.waitForFunction(() => window.__wake.requests.length === 2);
    await s.assertClean();
  });

  it('keeps the screen on over plain http with a muted inline video, playing at the latest after the first tap', async () => {
    const s = new Screen();
    try {
      await s.open(insecure, `http://${INSECURE_HOST}:${server.port}/`);
      assert.deepEqual((await s.page.evaluate(keepAwake)).secure, false, 'not a secure context');
      assert.equal((await s.page.evaluate(keepAwake)).wakeLock, false);
      await s.page.locator('.brand').click();
      await s.page.waitForFunction(() => { const v = document.querySelector('video.keep-awake'); return v && !v.paused; });
      assert.deepEqual((await s.page.evaluate(keepAwake)).video, { playing: true, muted: true, inline: true, loop: true, stream: true });
      await s.action('settings');
      assert.match(await advice(s), /^This screen stays on while Bellwick is open \(this address is not secure/);
      await s.closeSheets();
      await s.assertClean();
    } finally {
      await s.close();
    }
  });

  it('says how to keep the tablet awake where nothing in the browser can', async () => {
    const s = await open(server.base, { init: nothingKeepsAwake });
    await s.page.locator('.brand').click();
    await s.action('settings');
    assert.match(await advice(s), /^This browser cannot keep the screen on here\. Set Auto-Lock to Never on this iPad .*Android .*Screen timeout/);
    assert.equal(await s.page.locator('video').count(), 0);
    await s.assertClean();
  });
});
