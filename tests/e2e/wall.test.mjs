// Urgency that dominates the wall: the lead strip with the most urgent, longest-waiting page, hazard
// stripes on urgent tiles, steady looks without motion, forced colours, and the smaller looks of the
// chrome (badge contrast, headings, labels that fit, names that wrap).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, PHONE, PORTRAIT, FULL } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

const WALL = { width: 1920, height: 1080 };
const EIGHT_PAGES = [['Op 3', 'Doctor Needed'], ['Op 5', 'Urgent'], ['Op 1', 'Assistant Needed'], ['Op 2', 'Urgent'],
  ['Op 4', 'Patient Ready'], ['Op 6', 'Cleaning'], ['Front Desk', 'Checkout'], ['Consult 1', 'Doctor Needed']];

const channels = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = channels(css).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** Runs in the page: the strip's texts, the age's colour and font size, and whether it lies whole in the viewport. */
function stripLooks() {
  const strip = document.querySelector('.lead-strip');
  const r = strip.getBoundingClientRect();
  const age = strip.querySelector('.ls-age');
  return {
    room: strip.querySelector('.ls-room').textContent, type: strip.querySelector('.ls-type').textContent, age: age.textContent,
    ageColor: getComputedStyle(age).color, ageSize: parseFloat(getComputedStyle(age).fontSize),
    inView: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
  };
}

describe('the wall', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, open } = useBellwick({ checkScreens: true, reset: ['pages', 'snoozes'] });

  for (const [viewport, name] of [[WALL, 'wall-1920x1080'], [FULL, 'full-1024x768'], [PORTRAIT, 'full-768x1024']]) {
    it(`pins the most urgent, longest-waiting page in a strip, its age red after 2 minutes, at ${name} (screenshots with 8 pages)`, async () => {
      const s = await open(server.base, { viewport, clock: true });
      const heightBefore = await s.tile(room['Op 1']).evaluate((t) => t.getBoundingClientRect().toJSON());
      const quiet = await s.page.evaluate(stripLooks);
      assert.equal(quiet.room, 'No open pages');
      for (const [r, label] of EIGHT_PAGES) await server.page(r, label);
      await s.page.waitForFunction(() => document.querySelectorAll('.tile.paged').length === 8);
      await s.page.waitForFunction(() => document.querySelector('.ls-room').textContent === 'Op 5');
      assert.deepEqual(await s.tile(room['Op 1']).evaluate((t) => t.getBoundingClientRect().toJSON()), heightBefore, 'the strip keeps its place: no tile moves');
      const fresh = await s.page.evaluate(stripLooks);
      assert.deepEqual({ room: fresh.room, type: fresh.type, inView: fresh.inView }, { room: 'Op 5', type: 'Urgent', inView: true }, 'the older of the two urgent pages');
      assert.match(fresh.age, /^0:0\d$/);
      assert.ok(fresh.ageSize >= 30, `age digits of ${fresh.ageSize} px`);
      assert.equal(fresh.ageColor, 'rgb(243, 246, 249)');
      assert.deepEqual(await s.smallTargets(), []);
      await s.page.evaluate(() => { for (const a of document.getAnimations()) { a.pause(); a.currentTime = 0; } });
      await s.shot(`${name}-lead-strip`);

      await s.page.clock.fastForward(121000);
      await s.page.waitForFunction(() => document.querySelector('.lead-strip').classList.contains('late'));
      const late = await s.page.evaluate(stripLooks);
      assert.match(late.age, /^2:0\d$/);
      assert.equal(late.ageColor, 'rgb(255, 107, 107)');
      assert.ok(contrast(late.ageColor, 'rgb(11, 15, 20)') >= 4.5);
      await s.shot(`${name}-lead-strip-late`);

      await s.page.locator('.lead-strip').press(' ');
      await s.page.waitForSelector('dialog.room-sheet[open]');
      assert.equal(await s.sheet().locator('h2').innerText(), 'Op 5');
      await s.closeSheets();
      await server.acknowledgeAll();
      await s.page.waitForFunction(() => document.querySelector('.ls-room').textContent === 'No open pages');
    });
  }

  it('marks urgent tiles with hazard stripes in both halves of the flash, unlike Doctor Needed and Patient Ready', async () => {
    const s = await open(server.base, { viewport: WALL });
    await server.page('Op 1', 'Urgent');
    await server.page('Op 2', 'Doctor Needed');
    await server.page('Op 3', 'Patient Ready');
    await s.waitTile(room['Op 1'], '.paged.flash-fast');
    await s.waitTile(room['Op 3'], '.paged');
    const cue = (id) => s.tile(id).evaluate((t) => {
      const halves = t.getAnimations();
      const ring = () => { const a = getComputedStyle(t, '::after'); return `${a.borderImageSource.startsWith('repeating-linear-gradient') ? 'stripes' : 'plain'} ${getComputedStyle(t).backgroundColor}`; };
      if (!halves.length) return [ring()];
      halves[0].pause();
      return [0.25, 0.75].map((at) => { halves[0].currentTime = at * halves[0].effect.getTiming().duration; return ring(); });
    });
    assert.deepEqual(await cue(room['Op 1']), ['stripes rgb(244, 67, 54)', 'stripes rgb(11, 15, 20)']);
    assert.deepEqual(await cue(room['Op 2']), ['plain rgb(255, 193, 7)', 'plain rgb(11, 15, 20)']);
    assert.deepEqual(await cue(room['Op 3']), ['plain rgb(76, 175, 80)']);
  });

  it('replaces flashing by a steady high-contrast look where motion is reduced', async () => {
    const s = await open(server.base, { viewport: FULL });
    await s.page.emulateMedia({ reducedMotion: 'reduce' });
    await server.page('Op 1', 'Urgent');
    await server.page('Op 2', 'Doctor Needed');
    await s.waitTile(room['Op 2'], '.paged.flash-slow');
    for (const [id, color] of [[room['Op 1'], 'rgb(244, 67, 54)'], [room['Op 2'], 'rgb(255, 193, 7)']]) {
      const look = await s.tile(id).evaluate((t) => ({ animations: t.getAnimations().length, background: getComputedStyle(t).backgroundColor, text: getComputedStyle(t.querySelector('.alert-label')).color }));
      assert.equal(look.animations, 0);
      assert.equal(look.background, color);
      assert.ok(contrast(look.background, look.text) >= 4.5);
    }
    assert.match(await s.tile(room['Op 2']).evaluate((t) => getComputedStyle(t, '::after').boxShadow), /10px/);
    await s.shot('reduced-motion-1024x768');
  });

  it('keeps tile borders and the paged ring in forced colours', async () => {
    const s = await open(server.base, { viewport: FULL });
    await s.page.emulateMedia({ forcedColors: 'active' });
    await server.page('Op 2', 'Doctor Needed');
    await server.page('Op 1', 'Urgent');
    await s.waitTile(room['Op 1'], '.paged');
    const borders = await s.page.evaluate((ids) => ids.map((id) => {
      const t = document.querySelector(`.tile[data-room-id="${id}"]`);
      const ring = getComputedStyle(t, '::after');
      return [parseFloat(getComputedStyle(t).borderTopWidth), t.classList.contains('paged') ? `${ring.borderTopWidth} ${ring.borderTopStyle}` : ''];
    }), [room['Op 1'], room['Op 2'], room['Op 3']]);
    assert.deepEqual(borders, [[3, '12px dashed'], [3, '8px solid'], [3, '']]);
    await s.shot('forced-colours-1024x768');
  });

  it('has a level-one heading, badge text at 4.5:1 and a labelled sound button in iPad portrait', async () => {
    await server.page('Op 1', 'Checkout');
    const s = await open(server.base, { viewport: { width: 810, height: 1080 } });
    assert.deepEqual(await s.page.locator('h1').allTextContents(), ['Rooms']);
    assert.equal(await s.page.locator('main').getAttribute('aria-labelledby'), 'rooms-heading');
    const badge = await s.page.locator('[data-action="pages"] .count').evaluate((n) => [getComputedStyle(n).color, getComputedStyle(n).backgroundColor]);
    assert.ok(contrast(...badge) >= 4.5, `${badge.join(' on ')} is ${contrast(...badge).toFixed(2)}:1`);
    const sound = s.page.locator('[data-action="mute"]');
    assert.equal(await sound.locator('.label').evaluate((n) => n.getBoundingClientRect().width > 40), true, 'the locked sound button keeps its label');
    const outside = await s.page.evaluate(() => [...document.querySelectorAll('.topbar .btn')].filter((b) => b.getBoundingClientRect().right > innerWidth || b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent));
    assert.deepEqual(outside, []);
    await s.shot('ipad-portrait-810x1080-sound-locked');
  });

  it('fits "Reconnect now" in its button in the phone offline banner', async () => {
    const s = await open(server.phoneBase, { viewport: PHONE, clock: true });
    server.pause();
    try {
      for (let i = 0; i < 11; i++) await s.page.clock.runFor(1000);
      await s.page.waitForSelector('.banner.disconnected .btn');
      const fit = await s.page.locator('.banner .btn').evaluate((b) => ({ text: b.textContent, fits: b.scrollWidth <= b.clientWidth + 1, inside: b.getBoundingClientRect().right <= innerWidth }));
      assert.deepEqual(fit, { text: 'Reconnect now', fits: true, inside: true });
      assert.deepEqual(await s.smallTargets(), []);
      await s.shot('phone-offline-banner');
    } finally {
      server.resume();
    }
    for (let i = 0; i < 6; i++) await s.page.clock.runFor(1000);
    await s.live();
  });

  it('wraps a room name without spaces inside its tile, its Pages row and the banner, on the grid and on the phone', async () => {
    const long = await server.admin('POST', '/rooms', { name: 'Zahnaerztlichesbehandlungszimmerimobergeschoss' });
    try {
      await server.page(long.name, 'Doctor Needed');
      for (const [viewport, base] of [[WALL, 'base'], [FULL, 'base'], [PORTRAIT, 'base'], [PHONE, 'phoneBase']]) {
        const s = await open(server[base], { viewport });
        await s.page.waitForSelector(`.tile[data-room-id="${long.id}"].paged`);
        /** Runs in the page: where the text of each matching element runs past its box or the viewport. */
        const overflows = (sel) => s.page.evaluate((css) => [...document.querySelectorAll(css)].filter((n) => n.checkVisibility()).flatMap((n) => {
          const range = document.createRange();
          range.selectNodeContents(n);
          const text = range.getBoundingClientRect();
          const box = (n.closest('.tile, .pitem, .page-banner, .lead-strip') || n).getBoundingClientRect();
          return text.right <= Math.min(box.right, innerWidth) + 0.5 && text.left >= box.left - 0.5 && n.scrollWidth <= n.clientWidth + 1 ? [] : [`${css} ${n.className}`];
        }), sel);
        assert.deepEqual(await overflows(`.tile[data-room-id="${long.id}"] .name`), [], `tile at ${viewport.width}x${viewport.height}`);
        await s.action('pages');
        await s.sheet().locator('.pitem').first().waitFor();
        assert.deepEqual(await overflows('dialog[open] .pitem .room, dialog[open] h2'), [], `Pages row at ${viewport.width}x${viewport.height}`);
        await server.page(long.name, 'Cleaning');
        await s.sheet().locator('.page-banner').waitFor();
        assert.deepEqual(await overflows('dialog[open] .pb-room'), [], `banner at ${viewport.width}x${viewport.height}`);
        await s.closeSheets();
        await s.assertClean();
      }
    } finally {
      await server.acknowledgeAll();
      await server.admin('DELETE', `/rooms/${long.id}`);
    }
  });
});
