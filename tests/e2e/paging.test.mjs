// Two screens on one server: pages, acknowledgements, room state, snooze, tones and page-all.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, PORTRAIT } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

const FLASH = [
  { label: 'Assistant Needed', speed: 'solid', color: 'rgb(33, 150, 243)', animation: 'none' },
  { label: 'Doctor Needed', speed: 'slow', color: 'rgb(255, 193, 7)', animation: 'bw-flash 1.6s' },
  { label: 'Urgent', speed: 'fast', color: 'rgb(244, 67, 54)', animation: 'bw-flash 0.5s' },
];
const DARK = 'rgb(11, 15, 20)';
const WAVE = { solid: 'sine', slow: 'triangle', fast: 'square' };

describe('paging between screens', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, open, screens: { a, b } } = useBellwick({
    screens: { a: {}, b: {} },
    reset: ['sheets', 'pages', 'snoozes'],
  });

  for (const { label, speed, color, animation } of FLASH) {
    it(`a ${speed} page raised on one screen flashes on the other until acknowledged there`, async () => {
      const sheet = await a.openRoom(room['Op 3']);
      await sheet.locator('.type-btn', { hasText: label }).click();
      await a.page.waitForSelector('dialog.room-sheet', { state: 'detached' });

      await b.waitTile(room['Op 3'], `.paged.flash-${speed}`);
      assert.match(await b.tileText(room['Op 3']), new RegExp(`${label} 0:0\\d`));
      // The tile's colour in each half of its flash: the page's colour, then (flashing) the dark.
      const look = await b.tile(room['Op 3']).evaluate((t) => {
        const s = getComputedStyle(t);
        const halves = t.getAnimations().map((a) => {
          a.pause();
          return [0.25, 0.75].map((at) => { a.currentTime = at * a.effect.getTiming().duration; return getComputedStyle(t).backgroundColor; });
        });
        return { color: s.backgroundColor, animation: s.animationName === 'none' ? 'none' : `${s.animationName} ${s.animationDuration}`, halves };
      });
      assert.equal(look.animation, animation);
      if (speed === 'solid') assert.deepEqual([look.color, look.halves], [color, []]);
      else assert.deepEqual(look.halves, [[color, DARK]]);

      await b.action('pages');
      const item = b.sheet().locator('.pitem');
      assert.equal(await item.count(), 1);
      assert.match(await item.innerText(), new RegExp(`Op 3\\s+${label}`));
      await item.getByRole('button', { name: 'Acknowledge' }).click();
      await b.sheet().locator('.pitem').waitFor({ state: 'detached' });
      await b.waitTile(room['Op 3'], ':not(.paged)');
      await a.waitTile(room['Op 3'], ':not(.paged)');
      assert.deepEqual(await server.openPageIds(), []);
    });
  }

  it('acknowledging in the room sheet of the raising screen clears the other screen too', async () => {
    await server.page('Op 5', 'Urgent');
    await server.page('Op 5', 'Cleaning');
    await b.waitTile(room['Op 5'], '.paged.flash-fast');
    assert.match(await b.tileText(room['Op 5']), /Urgent \+1/);
    const sheet = await a.openRoom(room['Op 5']);
    assert.equal(await sheet.locator('.pitem').count(), 2);
    await sheet.locator('[data-action="ack-all"]').click();
    assert.equal(await sheet.locator('.confirm-text').innerText(), 'Acknowledge all 2 pages?');
    assert.equal((await server.openPageIds()).length, 2, 'nothing is acknowledged before the confirm');
    await sheet.locator('[data-action="confirm-ack-all"]').click();
    await b.waitTile(room['Op 5'], ':not(.paged)');
    await a.waitTile(room['Op 5'], ':not(.paged)');
    assert.equal(await b.page.locator('[data-action="pages"] .count').isVisible(), false);
  });

  it('lists open pages most urgent first, oldest first within each, pages held by a snooze last', async () => {
    await server.page('Front Desk', 'Checkout');
    await server.call('POST', `/rooms/${room['Op 6']}/snooze`, { body: { minutes: 10 } });
    await server.page('Op 6', 'Doctor Needed');
    await server.page('Op 4', 'Doctor Needed');
    await server.page('Op 1', 'Patient Ready');
    await server.page('Op 2', 'Urgent');
    await b.waitTile(room['Op 2'], '.paged');
    await b.action('pages');
    const items = async () => (await b.sheet().locator('.pitem').allInnerTexts()).map((t) => t.split('\n').slice(0, 2).join(' '));
    assert.deepEqual(await items(), ['Op 2 Urgent', 'Op 4 Doctor Needed', 'Front Desk Checkout', 'Op 1 Patient Ready', 'Op 6 Doctor Needed · snoozed']);
    assert.equal(await b.page.locator('[data-action="pages"] .count').innerText(), '5');
    await server.page('Op 3', 'Urgent');
    await b.sheet().locator('.pitem').nth(5).waitFor();
    assert.deepEqual((await items()).slice(0, 2), ['Op 2 Urgent', 'Op 3 Urgent']);
  });

  it('shows a page that reaches a screen twice only once', async () => {
    const page = await server.page('Op 4', 'Doctor Needed');
    await b.waitTile(room['Op 4'], '.paged');
    await server.relay(page);
    await server.relay({ event: 'BROADCAST_ALL', ...page, pages: [page] });
    await server.page('Op 6', 'Cleaning');
    await b.waitTile(room['Op 6'], '.paged');
    await b.action('pages');
    assert.deepEqual(await b.sheet().locator('.pitem .room').allInnerTexts(), ['Op 4', 'Op 6']);
  });

  it('status, note and snooze set on one screen appear on the other', async () => {
    const id = room['Op 2'];
    const sheet = await a.openRoom(id);
    await sheet.locator('[data-status="ready_for_doctor"]').click();
    await b.page.waitForFunction((rid) => document.querySelector(`.tile[data-room-id="${rid}"] .status`).textContent === 'Ready for doctor', id);
    assert.match(await b.tileText(id), /Ready for doctor 0:0\d/);
    assert.equal(await sheet.locator('[data-status="ready_for_doctor"]').getAttribute('aria-pressed'), 'true');

    const note = 'Shade check <b>A2</b> & bite wing';
    await sheet.getByLabel('Sticky note').fill(note);
    await sheet.getByRole('button', { name: 'Save note' }).click();
    await b.page.waitForFunction(([rid, text]) => document.querySelector(`.tile[data-room-id="${rid}"] .note`).textContent === text, [id, note]);

    await sheet.locator('[data-snooze="10"]').click();
    await b.waitTile(id, '.snoozed');
    assert.match(await b.tile(id).locator('.snooze').innerText(), /Snoozed (9:5\d|10:00)/);
    await sheet.getByRole('button', { name: 'Clear snooze' }).click();
    await b.waitTile(id, ':not(.snoozed)');

    await sheet.getByRole('button', { name: 'Clear note' }).click();
    await b.page.waitForSelector(`.tile[data-room-id="${id}"] .note[hidden]`, { state: 'attached' });
    const stored = (await server.rooms()).find((r) => r.id === id);
    assert.equal(stored.status, 'ready_for_doctor');
    assert.equal(stored.sticky_note, '');
  });

  it('a snoozed room neither flashes nor sounds for a page that is not urgent, and wakes by itself when the snooze ends', async () => {
    const c = await open(server.base, { clock: true });
    await c.enableSound();
    const id = room['Consult 1'];
    await server.call('POST', `/rooms/${id}/snooze`, { body: { minutes: 5 } });
    await c.waitTile(id, '.snoozed');
    await server.page('Consult 1', 'Doctor Needed');
    await c.page.waitForSelector(`.tile[data-room-id="${id}"] .alert.quiet`);
    assert.equal(await c.tile(id).evaluate((t) => t.classList.contains('paged')), false);
    await c.page.clock.fastForward(40000);
    assert.deepEqual(await c.tones(), []);

    await c.page.clock.fastForward(5 * 60 * 1000);
    await c.waitTile(id, '.paged.flash-slow:not(.snoozed)');
    await c.page.waitForFunction(() => window.__tones.length > 0);
    assert.ok((await c.tones()).every((t) => t.wave === 'triangle'));

    // A snooze that already ended when it arrived changes nothing.
    await server.call('POST', `/rooms/${id}/snooze`, { body: { minutes: -1 } });
    await server.page('Consult 1', 'Checkout');
    await c.page.waitForFunction((rid) => /\+1/.test(document.querySelector(`.tile[data-room-id="${rid}"] .alert`).textContent), id);
    await c.waitTile(id, '.paged:not(.snoozed)');
    await c.assertClean();
  });

  it('an urgent page breaks through a snooze with its flash and tone, while the other pages stay snoozed', async () => {
    const c = await open(server.base, { clock: true });
    await c.enableSound();
    const id = room['Op 1'];
    await server.call('POST', `/rooms/${id}/snooze`, { body: { minutes: 15 } });
    await c.waitTile(id, '.snoozed');
    await server.page('Op 1', 'Patient Ready');
    await server.page('Op 1', 'Doctor Needed');
    await c.page.waitForSelector(`.tile[data-room-id="${id}"] .alert.quiet`);
    await c.page.clock.fastForward(31000);
    assert.deepEqual(await c.tones(), [], 'the snooze holds other pages back');

    await server.page('Op 1', 'Urgent');
    await c.waitTile(id, '.snoozed.paged.flash-fast');
    await c.page.waitForFunction(() => window.__tones.length > 0);
    assert.deepEqual([...new Set((await c.tones()).map((t) => t.wave))], ['square'], 'the urgent tone only');
    assert.match(await c.tileText(id), /Urgent \+2/);
    await c.action('pages');
    const items = (await c.sheet().locator('.pitem').allInnerTexts()).map((t) => t.split('\n').slice(0, 2).join(' '));
    assert.deepEqual(items, ['Op 1 Urgent', 'Op 1 Doctor Needed · snoozed', 'Op 1 Patient Ready · snoozed']);
    await c.closeSheets();
    await c.assertClean();
  });

  it('plays a distinct tone per flash speed and repeats it until the page is acknowledged', async () => {
    const c = await open(server.base, { clock: true });
    await c.enableSound();
    const heard = {};
    for (const { label, speed } of FLASH) {
      const before = (await c.tones()).length;
      const page = await server.page('Sterilization', label);
      await c.page.waitForFunction((n) => window.__tones.length > n, before);
      const tone = (await c.tones()).slice(before);
      heard[speed] = tone.map((t) => `${t.wave}:${t.freq}`).join(' ');
      assert.ok(tone.every((t) => t.wave === WAVE[speed]), `${speed} played ${heard[speed]}`);
      await server.call('POST', `/pages/${page.page_id}/acknowledge`);
      await c.waitTile(room.Sterilization, ':not(.paged)');
    }
    assert.equal(new Set(Object.values(heard)).size, 3);

    const repeats = async (label, wait) => {
      const page = await server.page('Sterilization', label);
      await c.page.waitForFunction(() => window.__tones.length > 0);
      await c.page.clock.fastForward(wait - 2000);
      const early = (await c.tones()).length;
      await c.page.clock.fastForward(2500);
      await c.page.waitForFunction((n) => window.__tones.length > n, early);
      await server.call('POST', `/pages/${page.page_id}/acknowledge`);
      await c.waitTile(room.Sterilization, ':not(.paged)');
      const after = (await c.tones()).length;
      await c.page.clock.fastForward(wait + 1000);
      return { early, after, later: (await c.tones()).length };
    };
    for (const [label, wait] of [['Urgent', 15000], ['Assistant Needed', 30000]]) {
      await c.page.evaluate(() => { window.__tones.length = 0; });
      const { early, after, later } = await repeats(label, wait);
      assert.ok(early > 0 && after > early, `${label}: sounded again after ${wait} ms`);
      assert.equal(later, after, `${label}: silent once acknowledged`);
    }

    await c.action('mute');
    await c.page.evaluate(() => { window.__tones.length = 0; });
    await server.page('Sterilization', 'Urgent');
    await c.waitTile(room.Sterilization, '.paged');
    await c.page.clock.fastForward(16000);
    assert.deepEqual(await c.tones(), []);
    await c.action('mute');
    await c.assertClean();
  });

  it('plays the tone a button type names in its sound file, and the tone of its flash speed for any other value', async () => {
    const c = await open(server.base, { clock: true });
    await c.enableSound();
    const types = await server.call('GET', '/button-types');
    const ready = types.find((bt) => bt.label === 'Patient Ready');
    const setSound = (sound_file) => server.admin('PUT', `/button-types/${ready.id}`, { ...ready, sound_file });
    const NOTES = { bell: 'sine:1319 sine:988', chime: 'sine:880 sine:660', pulse: 'square:740 square:740 square:740 square:740' };
    try {
      for (const [sound, heard] of [['bell', NOTES.bell], ['pulse', NOTES.pulse], ['C:/sounds/ready.wav', NOTES.chime], ['', NOTES.chime], ['BELL', NOTES.bell]]) {
        await setSound(sound);
        await c.page.evaluate(() => { window.__tones.length = 0; });
        const page = await server.page('Op 6', 'Patient Ready');
        await c.page.waitForFunction(() => window.__tones.length > 0);
        await c.page.waitForTimeout(100);
        assert.equal((await c.tones()).map((t) => `${t.wave}:${t.freq}`).join(' '), heard, `sound file ${JSON.stringify(sound)}`);
        await server.call('POST', `/pages/${page.page_id}/acknowledge`);
        await c.waitTile(room['Op 6'], ':not(.paged)');
      }
    } finally {
      await setSound(ready.sound_file);
    }
    await c.assertClean();
  });

  it('pages every room only after confirmation', async () => {
    await a.action('page-all');
    await a.sheet().locator('.type-btn', { hasText: 'Patient Ready' }).click();
    assert.equal(await a.sheet().locator('.confirm-text').innerText(), `Send “Patient Ready” to all ${Object.keys(room).length} rooms?`);
    await a.sheet().getByRole('button', { name: 'Cancel' }).click();
    await a.sheet().locator('.type-btn', { hasText: 'Urgent' }).click();
    assert.deepEqual(await server.openPageIds(), []);
    await a.sheet().locator('[data-action="confirm-page-all"]').click();
    await a.page.waitForSelector('dialog[open]', { state: 'detached' });
    for (const id of Object.values(room)) await b.waitTile(id, '.paged.flash-fast');
    assert.equal(await b.page.locator('[data-action="pages"] .count').innerText(), String(Object.keys(room).length));
  });

  it('fills the screen without scrolling in landscape and portrait (screenshots)', async () => {
    await server.page('Op 2', 'Doctor Needed');
    await server.page('Op 4', 'Urgent');
    await server.page('Front Desk', 'Patient Ready');
    await server.call('PUT', `/rooms/${room['Op 1']}/status`, { body: { status: 'patient_seated', sticky_note: 'Crown prep, shade A2' } });
    await server.call('PUT', `/rooms/${room['Op 3']}/status`, { body: { status: 'doctor_exam' } });
    await server.call('PUT', `/rooms/${room['Op 6']}/status`, { body: { status: 'checkout', sticky_note: 'Card payment pending' } });
    await server.call('POST', `/rooms/${room['Consult 1']}/snooze`, { body: { minutes: 15 } });
    await server.page('Consult 1', 'Cleaning');
    const portrait = await open(server.base, { viewport: PORTRAIT });
    for (const [screen, name] of [[a, 'full-1024x768'], [portrait, 'full-768x1024']]) {
      await screen.waitTile(room['Op 4'], '.paged');
      await screen.waitTile(room['Consult 1'], '.snoozed');
      const fit = await screen.page.evaluate(() => {
        const out = [...document.querySelectorAll('.tile, .topbar .btn')].filter((n) => {
          const r = n.getBoundingClientRect();
          return r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5;
        });
        return { overflowX: document.documentElement.scrollWidth > innerWidth, outside: out.map((n) => n.textContent.trim()) };
      });
      assert.deepEqual(fit, { overflowX: false, outside: [] }, name);
      const broken = await screen.page.evaluate(() => [...document.querySelectorAll('.tile .alert-label')].filter((n) => n.checkVisibility()).flatMap((n) => {
        const text = n.firstChild;
        return [...text.data.matchAll(/\S+/g)].filter((m) => {
          const range = document.createRange();
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
        }).map((m) => m[0]);
      }));
      assert.deepEqual(broken, [], `${name}: page labels keep their words whole`);
      await screen.page.waitForSelector('.toast', { state: 'detached' });
      await screen.shot(name);
    }
  });
});
