// The live connection: registration, forced disconnects, server restarts, dead sockets,
// back-off and reconnect triggers, and events the page cannot use.
import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

const state = (screen) => screen.page.locator('.conn').getAttribute('data-state');
const banner = (screen) => screen.page.locator('.banner').innerText();
const sockets = (screen) => screen.page.evaluate(() => window.__sockets);

/** Waits for the next reconnect to be scheduled after `opened` sockets; answers its delay in seconds. */
async function nextRetry(screen, opened) {
  await screen.page.waitForFunction((n) => window.__sockets > n && document.querySelector('.conn').dataset.state === 'disconnected', opened);
  return Number(/reconnecting in (\d+) s/.exec(await banner(screen))[1]);
}

describe('connection', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, open, startProxy, screens: { a, b } } = useBellwick({ screens: { a: {}, b: {} } });

  afterEach(async () => {
    if (!(await server.health())) await server.start();
    await server.acknowledgeAll();
    for (const s of [a, b]) {
      await s.page.evaluate(() => dispatchEvent(new Event('online')));
      await s.live();
    }
  });

  it('registers under a stored device id with the name and room chosen in settings', async () => {
    await a.action('settings');
    const sheet = a.sheet();
    await sheet.getByLabel('Screen name').fill('Op 3 tablet');
    await sheet.getByLabel('Room of this screen').selectOption('Op 3');
    await sheet.getByRole('button', { name: 'Save', exact: true }).click();
    await a.closeSheets();
    await a.waitTile(room['Op 3'], ' .mine:not([hidden])');

    await b.action('settings');
    await b.sheet().locator('li', { hasText: 'Op 3 tablet' }).waitFor();
    await b.closeSheets();
    const mine = (await server.call('GET', '/devices')).filter((d) => d.device_name === 'Op 3 tablet');
    assert.equal(mine.length, 1);
    assert.equal(mine[0].room_name, 'Op 3');
    assert.match(mine[0].device_id, /^web-[0-9a-f]{24}$/);

    await a.page.reload();
    await a.live();
    await a.page.waitForFunction(async (id) => {
      const devices = await (await fetch('/devices')).json();
      return devices.some((d) => d.device_id === id && d.device_name === 'Op 3 tablet' && d.room_name === 'Op 3');
    }, mine[0].device_id);
  });

  it('registers names of at most 64 code points', async () => {
    const long = { device: '\u00e9'.repeat(80), room: '\u{1F9B7}'.repeat(70) };
    const c = await open(server.base, { init: { content: `localStorage.setItem('bw.device_name', ${JSON.stringify(JSON.stringify(long.device))});
      localStorage.setItem('bw.room_name', ${JSON.stringify(JSON.stringify(long.room))});` } });
    const id = await c.page.evaluate(() => JSON.parse(localStorage.getItem('bw.device_id')));
    const mine = await c.page.waitForFunction(async (device) => (await (await fetch('/devices')).json()).find((d) => d.device_id === device), id);
    const device = await mine.jsonValue();
    assert.deepEqual([device.device_name, device.room_name], [long.device.slice(0, 64), '\u{1F9B7}'.repeat(64)]);
    await c.assertClean();
  });

  it('FORCE_DISCONNECT closes the socket, shows the reason and waits for a tap', async () => {
    const sent = await server.relay({ event: 'FORCE_DISCONNECT', reason: 'Admin deactivated all devices' });
    assert.equal(sent.status, 'sent');
    for (const s of [a, b]) {
      await s.page.waitForSelector('.forced-overlay:not([hidden])');
      assert.equal(await s.page.locator('.forced-reason').innerText(), 'Admin deactivated all devices');
      assert.equal(await state(s), 'forced');
    }
    const opened = await sockets(a);
    await a.page.evaluate(() => { dispatchEvent(new Event('online')); document.dispatchEvent(new Event('visibilitychange')); });
    await server.page('Op 2', 'Urgent');
    await a.page.waitForTimeout(1500);
    assert.equal(await sockets(a), opened);
    assert.equal(await state(a), 'forced');

    await a.page.locator('.forced-overlay').click();
    await a.live();
    await a.waitTile(room['Op 2'], '.paged');
    assert.equal(await a.page.locator('.forced-overlay').isVisible(), false);
    assert.equal(await state(b), 'forced');
    await b.page.locator('.forced-overlay').click();
    await b.live();
  });

  it('stays silent while disconnected by the administrator, even with a page open', async () => {
    const c = await open(server.base, { clock: true });
    try {
      await c.enableSound();
      await server.page('Op 3', 'Urgent');
      await c.page.waitForFunction(() => window.__tones.length > 0);
      await server.relay({ event: 'FORCE_DISCONNECT', reason: 'Maintenance' });
      await c.page.waitForSelector('.forced-overlay:not([hidden])');
      await c.page.evaluate(() => { window.__tones.length = 0; });
      await c.page.clock.fastForward(61000);
      assert.deepEqual(await c.tones(), []);
      await c.assertClean();
    } finally {
      for (const s of [a, b]) {
        await s.page.waitForSelector('.forced-overlay:not([hidden])');
        await s.page.locator('.forced-overlay').click();
      }
    }
  });

  it('rebuilds its state from the snapshot after the server restarts under an open page', async () => {
    const c = await open(server.base, { clock: true });
    await server.page('Op 2', 'Urgent');
    await server.call('POST', `/rooms/${room['Op 1']}/snooze`, { body: { minutes: 30 } });
    await c.waitTile(room['Op 2'], '.paged');
    await c.waitTile(room['Op 1'], '.snoozed');
    await c.page.clock.pauseAt(Date.now() + 500);

    await server.stop();
    await c.page.waitForSelector('.conn[data-state="disconnected"]');
    assert.match(await banner(c), /Disconnected from the server — reconnecting in [12] s/);
    assert.equal(await c.page.evaluate(() => document.body.classList.contains('stale')), true);

    await server.start();
    await server.acknowledgeAll();
    await server.call('PUT', `/rooms/${room['Op 5']}/status`, { body: { status: 'checkout', sticky_note: 'Changed while away' } });
    await server.call('DELETE', `/rooms/${room['Op 1']}/snooze`);
    await server.page('Op 6', 'Doctor Needed');
    assert.equal(await c.tile(room['Op 2']).evaluate((t) => t.classList.contains('paged')), true, 'no live updates while disconnected');

    await c.page.clock.resume();
    await c.live();
    await c.waitTile(room['Op 2'], ':not(.paged)');
    await c.waitTile(room['Op 6'], '.paged.flash-slow');
    await c.waitTile(room['Op 1'], ':not(.snoozed)');
    assert.match(await c.tileText(room['Op 5']), /Changed while away Checkout 0:0\d/);
    assert.equal(await c.page.locator('.banner').isVisible(), false);
    await c.assertClean();
  });

  it('backs off from 1 s doubling to 5 s with jitter while the server is down', async () => {
    const c = await open(server.base, { clock: true });
    await c.page.clock.pauseAt(Date.now() + 500);
    await server.stop();
    const bounds = [[1, 2], [2, 3], [3, 5], [4, 5], [4, 5], [4, 5]];
    let delay = await nextRetry(c, 0);
    for (const [i, [low, high]] of bounds.entries()) {
      assert.ok(delay >= low && delay <= high, `retry ${i + 1} after ${delay} s, expected ${low}-${high}`);
      if (i === bounds.length - 1) break;
      const opened = await sockets(c);
      await c.page.clock.runFor(delay * 1000);
      delay = await nextRetry(c, opened);
    }
    await server.start();
    await c.page.clock.runFor(5000);
    await c.live();
  });

  for (const [trigger, fire] of [
    ['the network comes back', () => dispatchEvent(new Event('online'))],
    ['the page becomes visible', () => document.dispatchEvent(new Event('visibilitychange'))],
  ]) {
    it(`reconnects at once when ${trigger}`, async () => {
      const c = await open(server.base, { clock: true });
      await c.page.clock.pauseAt(Date.now() + 500);
      await server.stop();
      await nextRetry(c, 0);
      await server.start();
      await c.page.evaluate(fire);
      await c.live();
    });
  }

  it('replaces a socket that looks open but stopped answering at the first missed PONG', async () => {
    const c = await open(server.base, { clock: true });
    const opened = await sockets(c);
    server.pause();
    try {
      // The PINGs keep time from the socket's opening, not from the pause: a loaded machine may take a
      // while between the two.
      const sinceOpen = await c.page.evaluate(() => Date.now() - window.__socketsAt.at(-1));
      await c.page.clock.runFor(Math.max(0, 9500 - sinceOpen));
      assert.equal(await state(c), 'live', 'the PING of the fifth second has until the tenth to be answered');
      await c.page.clock.runFor(1000);
      await c.page.waitForSelector('.conn[data-state="disconnected"]');
      assert.equal(await c.page.locator('.conn').innerText(), 'Offline');
      assert.match(await banner(c), /^Disconnected from the server — reconnecting( in [12] s|…)/);
      await c.page.clock.runFor(2000);
      await c.page.waitForFunction((n) => window.__sockets === n + 1, opened);
      assert.equal(await c.page.locator('.conn').innerText(), 'Offline', 'still offline while the new attempt is under way');
    } finally {
      server.resume();
    }
    await c.page.clock.runFor(5000);
    await c.live();
    await server.page('Op 4', 'Cleaning');
    await c.waitTile(room['Op 4'], '.paged');
  });

  /** Runs the page's clock a second at a time, with real time between for answers to come back. */
  const seconds = async (c, n) => { for (let i = 0; i < n; i++) { await c.page.clock.runFor(1000); await c.page.waitForTimeout(60); } };

  it('shows a black-holed link as offline within 10 s on every screen, and every screen is live again within 2 s of its return, with what it missed', async () => {
    const proxy = await startProxy();
    const screens = [];
    for (let i = 0; i < 4; i++) screens.push(await open(proxy.base, { clock: true }));
    // Every screen's clock a second at a time, together, with real time between for answers.
    const together = async (n) => {
      for (let i = 0; i < n; i++) {
        for (const c of screens) await c.page.clock.runFor(1000);
        await screens[0].page.waitForTimeout(60);
      }
    };
    const states = () => Promise.all(screens.map(state));
    await together(12);
    assert.deepEqual(await states(), ['live', 'live', 'live', 'live'], 'answered PINGs keep the link live');
    const opened = await Promise.all(screens.map(sockets));
    proxy.blackHole();
    await server.page('Op 5', 'Urgent');
    await together(10);
    assert.deepEqual(await states(), Array(4).fill('disconnected'), 'offline within 10 s');
    for (const c of screens) {
      assert.equal(await c.page.locator('.conn').innerText(), 'Offline');
      assert.equal(await c.tile(room['Op 5']).evaluate((t) => t.classList.contains('paged')), false);
    }
    await together(7);
    assert.deepEqual(await states(), Array(4).fill('disconnected'), 'still offline while the link is cut');

    proxy.restore();
    await together(2);
    await screens[0].page.waitForTimeout(300);
    assert.deepEqual(await states(), Array(4).fill('live'), 'live again within 2 s of the link returning');
    for (const [i, c] of screens.entries()) {
      assert.ok((await sockets(c)) > opened[i]);
      await c.waitTile(room['Op 5'], '.paged.flash-fast');
      await c.assertClean();
    }
  });

  it('retries a WebSocket open that does not complete within 4 s', async () => {
    const proxy = await startProxy();
    const c = await open(proxy.base, { clock: true });
    proxy.blackHole();
    await seconds(c, 10);
    assert.equal(await state(c), 'disconnected');
    const opened = await sockets(c);
    // The next attempt starts after its back-off and hangs in the dead link.
    for (let waited = 0; (await sockets(c)) === opened; waited++) {
      assert.ok(waited < 5, 'an attempt within 5 s');
      await seconds(c, 1);
    }
    const attempting = async () => /reconnecting…$/.test(await banner(c));
    assert.equal(await attempting(), true);
    // To just before and just after 4 s of the page's time since the attempt began.
    const sinceAttempt = () => c.page.evaluate(() => Date.now() - window.__socketsAt.at(-1));
    await c.page.clock.runFor(3900 - (await sinceAttempt()));
    assert.equal(await sockets(c), opened + 1, 'the attempt has 4 s');
    assert.equal(await attempting(), true);
    await c.page.clock.runFor(200);
    assert.match(await banner(c), /reconnecting in \d s/, 'given up after 4 s');
    for (let waited = 0; (await sockets(c)) === opened + 1; waited++) {
      assert.ok(waited < 5, 'and retried within 5 s');
      await seconds(c, 1);
    }
    proxy.restore();
    await seconds(c, 2);
    await c.live();
    await c.assertClean();
  });

  it('refuses a tap to page at once on a link it knows is dead, and says why', async () => {
    const proxy = await startProxy();
    const c = await open(proxy.base, { clock: true });
    proxy.blackHole();
    await seconds(c, 11);
    assert.equal(await state(c), 'disconnected');
    const sheet = await c.openRoom(room['Op 2']);
    const asked = c.requests.length;
    await sheet.locator('.type-btn', { hasText: 'Doctor Needed' }).click();
    await sheet.locator('.toast.error', { hasText: 'Not sent: this screen is offline.' }).waitFor();
    assert.deepEqual(c.requests.slice(asked).filter((u) => u.endsWith('/pages')), [], 'no request was sent');
    assert.equal(await c.page.locator('dialog.room-sheet[open]').count(), 1, 'the sheet stays open for another try');
    proxy.restore();
    await seconds(c, 2);
    await c.live();
    await c.closeSheets();
    await c.assertClean();
  });

  for (const [layout, base, tones] of [['wall', 'base', 1], ['phone', 'phoneBase', 0]]) {
    it(`${layout === 'wall' ? 'plays the link-lost tone once on a wall screen' : 'stays quiet on a phone'} offline for 10 s with sound armed`, async () => {
      const proxy = await startProxy();
      const url = base === 'base' ? proxy.base : `${server.phoneBase}/`;
      const c = await open(url, { clock: true });
      await c.enableSound();
      const lost = async () => (await c.tones()).filter((t) => t.wave === 'sawtooth').length;
      if (base === 'base') proxy.blackHole(); else server.pause();
      try {
        await seconds(c, 10);
        assert.equal(await state(c), 'disconnected');
        assert.equal(await lost(), 0, 'not yet: offline for less than 10 s');
        await seconds(c, 11);
        assert.equal(await lost(), tones * 3, 'one tone of three notes');
        await seconds(c, 30);
        assert.equal(await lost(), tones * 3, 'once per outage');
        assert.deepEqual((await c.tones()).filter((t) => t.wave !== 'sawtooth'), [], 'no page tone');
      } finally {
        if (base === 'base') proxy.restore(); else server.resume();
      }
      await seconds(c, 2);
      await c.live();
      await c.assertClean();
    });
  }

  it('answers the server PING with PONG', async () => {
    const id = await a.page.evaluate(() => JSON.parse(localStorage.getItem('bw.device_id')));
    const latency = async () => (await server.call('GET', '/devices')).find((d) => d.device_id === id).latency_ms;
    assert.equal(await latency(), null);
    await server.admin('POST', `/devices/ping/${id}`);
    await a.page.waitForFunction(async (device) => (await (await fetch('/devices')).json()).some((d) => d.device_id === device && d.latency_ms !== null), id);
  });

  it('ignores malformed and unknown events and keeps working', async () => {
    const malformed = [
      {}, { event: 42 }, { event: 'SOMETHING_NEW', room_id: 1 }, { event: 'constructor' }, { event: '__proto__' }, { event: 'toString' },
      { event: 'INIT' }, { event: 'INIT', rooms: 'none', button_types: [], active_pages: [] }, { event: 'INIT', rooms: [], button_types: null, active_pages: [] },
      { event: 'PAGE' }, { event: 'PAGE', page_id: '7', room: 'Op 1' }, { event: 'PAGE', page_id: 1.5 }, { event: 'PAGE', page_id: 1e300 },
      { event: 'BROADCAST_ALL' }, { event: 'BROADCAST_ALL', pages: [null, 3, 'x', { event: 'PAGE' }, []] },
      { event: 'ACK' }, { event: 'ACK', page_id: null },
      { event: 'ROOM_STATUS' }, { event: 'ROOM_STATUS', room_id: '1', status: 'checkout' }, { event: 'ROOM_STATUS', room_id: 1, status: 5, sticky_note: {} },
      { event: 'STICKY_NOTE', room_id: 1, note: ['x'] }, { event: 'ROOM_UPDATE', room_id: 99999, sticky_note: 'x' }, { event: 'ROOM_UPDATE', room_id: 1, sticky_note: null, status: 7 },
      { event: 'SNOOZE', room_id: 1, snooze_until: 'tomorrow' }, { event: 'SNOOZE', room_id: 'x', snooze_until: '2999-01-01T00:00:00+00:00' }, { event: 'SNOOZE_CLEAR' },
      { event: 'CONFIG_UPDATE' }, { event: 'CONFIG_UPDATE', type: 'room', data: [1] }, { event: 'CONFIG_UPDATE', type: 'room', data: { id: 'x' } },
      { event: 'CONFIG_UPDATE', type: 'room_deleted', room_id: '1' }, { event: 'CONFIG_UPDATE', type: 'button_types_full', button_types: 'all' },
      { event: 'CONFIG_UPDATE', type: 'button_types_full', button_types: [null, { id: 'x', label: 3 }] },
      { event: 'DEVICES_UPDATE', devices: 'x' }, { event: 'DEVICES_UPDATE', devices: [null, 1, { device_id: 5 }] },
      { event: 'CHAT', message: 7 }, { event: 'CHAT', message: 'hi' }, { event: 'CHAT_MESSAGE', content: null }, { event: 'CHAT_MESSAGE', content: 'x', from_device_id: 9 },
      { event: 'PING', timestamp: 5 }, { event: 'PONG', extra: [1] }, { event: 'FORCE_DISCONNECT_LATER' },
    ];
    for (const event of malformed) await server.relay(event);
    await server.page('Op 3', 'Urgent');
    await b.waitTile(room['Op 3'], '.paged.flash-fast');
    assert.equal(await b.page.locator('.tile').count(), Object.keys(room).length);
    assert.equal(await b.page.locator('[data-action="pages"] .count').innerText(), '1');
    const op1 = await b.tileText(room['Op 1']);
    assert.match(op1, /^Op 1 /);
    assert.doesNotMatch(op1, /Snoozed|checkout/i);
    const sheet = await b.openRoom(room['Op 3']);
    assert.equal(await sheet.locator('.type-btn').count(), 6);
    await sheet.locator('[data-status="checkout"]').click();
    await a.page.waitForFunction((rid) => document.querySelector(`.tile[data-room-id="${rid}"] .status`).textContent === 'Checkout', room['Op 3']);
    await b.closeSheets();
    await b.assertClean();
  });
});
