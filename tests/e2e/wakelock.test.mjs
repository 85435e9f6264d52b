// Keeping the screen on: the Screen Wake Lock where the browser offers it, advice where not.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT } from './screen.mjs';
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

function noWakeLock() {
  delete Navigator.prototype.wakeLock;
}

const advice = (screen) => screen.sheet().locator('section', { hasText: 'Keep the screen on' }).locator('p').innerText();

describe('keeping the screen on', { timeout: SUITE_TIMEOUT }, () => {
  const { server, open } = useBellwick();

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

  it('says how to keep the tablet awake where the browser cannot', async () => {
    const s = await open(server.base, { init: noWakeLock });
    await s.action('settings');
    assert.match(await advice(s), /cannot keep the screen on here .*iPad .*Auto-Lock and choose Never; on Android .*Screen timeout/);
    await s.assertClean();
  });
});
