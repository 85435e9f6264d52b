// Urgency at a glance: paged tiles in the page's colour with its icon, sized and flashing by
// urgency, text that reads on every factory colour, lists ordered by need, new pages announced
// above open sheets, acknowledging many pages at once, and an honest sound button.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, PHONE } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

const WALL = { width: 1920, height: 1080 };
const TABLET = { width: 1180, height: 820 };
const DARK = 'rgb(11, 15, 20)';
const FIVE_PAGES = [['Op 1', 'Urgent'], ['Op 2', 'Doctor Needed'], ['Op 3', 'Assistant Needed'], ['Front Desk', 'Checkout'], ['Sterilization', 'Patient Ready']];

const channels = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);
function luminance(css) {
  const [r, g, b] = channels(css).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** Runs in the page: a tile's background and text colour in each half of its flash (one look when solid). */
function tileLooks(tile) {
  const look = () => ({ background: getComputedStyle(tile).backgroundColor, text: getComputedStyle(tile.querySelector('.alert-label')).color });
  const [flash] = tile.getAnimations();
  if (!flash) return [look()];
  flash.pause();
  return [0.25, 0.75].map((at) => { flash.currentTime = at * flash.effect.getTiming().duration; return look(); });
}

describe('urgency at a glance', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, open } = useBellwick({ checkScreens: true, reset: ['pages', 'snoozes'] });

  it('fills a paged tile with the page colour, flashes it against a dark, and reads at AA on every factory colour', async () => {
    const s = await open(server.base, { viewport: TABLET });
    const rooms = await server.rooms();
    for (const r of rooms) {
      const name = await s.tile(r.id).locator('.name').evaluate((n) => [getComputedStyle(n).color, getComputedStyle(n.closest('.tile')).backgroundColor]);
      assert.ok(contrast(...name) >= 4.5, `${r.name}: name ${name.join(' on ')} is ${contrast(...name).toFixed(2)}:1`);
    }
    for (const bt of await server.call('GET', '/button-types')) {
      const page = await server.page('Op 1', bt.label);
      await s.waitTile(room['Op 1'], `.paged.flash-${bt.flash_speed}`);
      const tile = s.tile(room['Op 1']);
      assert.equal(await tile.locator('.alert svg.icon').count(), 1, `${bt.label} shows its icon`);
      const looks = await tile.evaluate(tileLooks);
      assert.equal(looks.length, bt.flash_speed === 'solid' ? 1 : 2);
      assert.equal(channels(looks[0].background).join(), [1, 3, 5].map((i) => parseInt(bt.color.slice(i, i + 2), 16)).join(), `${bt.label}: page colour first`);
      if (looks[1]) assert.deepEqual(looks[1], { background: DARK, text: 'rgb(255, 255, 255)' }, `${bt.label}: then the dark, never the room colour`);
      for (const { background, text } of looks) {
        assert.ok(contrast(background, text) >= 4.5, `${bt.label}: ${text} on ${background} is ${contrast(background, text).toFixed(2)}:1`);
      }
      await server.call('POST', `/pages/${page.page_id}/acknowledge`);
      await s.waitTile(room['Op 1'], ':not(.paged)');
    }
  });

  it('sizes the alert by urgency on a wall screen (screenshots of the grid with five pages)', async () => {
    await server.call('PUT', `/rooms/${room['Op 5']}/status`, { body: { status: 'ready_for_doctor', sticky_note: 'Crown prep, shade A2' } });
    for (const [name, label] of FIVE_PAGES) await server.page(name, label);
    const s = await open(server.base, { viewport: WALL });
    await s.page.waitForFunction(() => document.querySelectorAll('.tile.paged').length === 5);
    const sizes = await s.page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.tile.paged')].map((t) => {
      const alert = t.querySelector('.alert');
      return [t.querySelector('.name').textContent, { font: parseFloat(getComputedStyle(alert).fontSize), share: alert.offsetHeight / t.clientHeight }];
    })));
    assert.ok(sizes['Op 1'].font > sizes['Op 2'].font, `fast ${sizes['Op 1'].font} px > slow ${sizes['Op 2'].font} px`);
    assert.ok(sizes['Op 2'].font > sizes['Op 3'].font, `slow ${sizes['Op 2'].font} px > solid ${sizes['Op 3'].font} px`);
    for (const [name, { share }] of Object.entries(sizes)) assert.ok(share > 0.4, `${name}: the alert takes ${Math.round(share * 100)} % of the tile`);
    await s.page.evaluate(() => { for (const a of document.getAnimations()) { a.pause(); a.currentTime = 0; } });
    await s.shot('wall-1920x1080');
    await s.page.evaluate(() => { for (const a of document.getAnimations()) a.currentTime = 0.75 * a.effect.getTiming().duration; });
    await s.shot('wall-1920x1080-dark-half');
  });

  it('puts paged rooms first on the phone, most urgent and then oldest first', async () => {
    await server.page('Op 6', 'Assistant Needed');
    await server.page('Consult 1', 'Doctor Needed');
    const first = await server.page('Op 5', 'Urgent');
    await server.page('Op 2', 'Urgent');
    await server.call('POST', `/rooms/${room['Op 4']}/snooze`, { body: { minutes: 10 } });
    await server.page('Op 4', 'Urgent');
    const s = await open(server.phoneBase, { viewport: PHONE });
    const order = () => s.page.locator('.tile .name').allInnerTexts();
    await s.page.waitForFunction(() => document.querySelectorAll('.tile.paged').length === 5);
    assert.deepEqual(await order(), ['Op 5', 'Op 2', 'Op 4', 'Consult 1', 'Op 6', 'Op 1', 'Op 3', 'Front Desk', 'Sterilization'], 'the urgent page of the snoozed Op 4 breaks through');
    await s.shot('phone-by-need');
    await server.call('POST', `/pages/${first.page_id}/acknowledge`);
    await s.waitTile(room['Op 5'], ':not(.paged)');
    assert.deepEqual(await order(), ['Op 2', 'Op 4', 'Consult 1', 'Op 6', 'Op 1', 'Op 3', 'Op 5', 'Front Desk', 'Sterilization']);
  });

  it('announces a new page above an open sheet, counts pages in the title, and opens the room on a tap', async () => {
    const s = await open(server.base, { viewport: TABLET });
    assert.equal(await s.page.title(), 'Bellwick');
    await server.page('Op 6', 'Patient Ready');
    await s.waitTile(room['Op 6'], '.paged');
    assert.equal(await s.page.locator('.page-banner').count(), 0, 'no banner while the grid is in view');
    assert.equal(await s.page.title(), '(1) Bellwick');

    await s.action('settings');
    await server.page('Op 3', 'Urgent');
    const banner = s.page.locator('dialog[open] .page-banner');
    await banner.waitFor();
    assert.equal((await banner.innerText()).replace(/\s+/g, ' '), 'Op 3 Urgent Tap to see On my way Acknowledge');
    const onTop = await banner.evaluate((b) => { const r = b.getBoundingClientRect(); return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)); });
    assert.equal(onTop, true, 'the banner lies above the sheet');
    assert.equal(await s.page.title(), '(2) Bellwick');
    await s.shot('banner-over-settings');
    await banner.locator('.pb-see').click();
    await s.page.waitForSelector('dialog.room-sheet[open]');
    assert.equal(await s.sheet().locator('h2').innerText(), 'Op 3');
    assert.equal(await s.page.locator('dialog[open]').count(), 1, 'the settings sheet was closed');

    await server.call('POST', '/pages/broadcast-all', { body: { button_type_id: await server.buttonTypeId('Cleaning') } });
    await banner.waitFor();
    assert.match(await banner.innerText(), /^All 9 rooms\s+Cleaning/);
    await server.acknowledgeAll();
    await banner.waitFor({ state: 'detached' });
    await s.page.waitForFunction(() => document.title === 'Bellwick');
  });

  it('announces new pages on the phone and vibrates with the tone', async () => {
    const vibrations = () => { window.__vibrations = []; Navigator.prototype.vibrate = function vibrate(pattern) { window.__vibrations.push(pattern); return true; }; };
    const s = await open(server.phoneBase, { viewport: PHONE, init: vibrations });
    await s.enableSound();
    await server.page('Op 1', 'Patient Ready');
    await s.waitTile(room['Op 1'], '.paged');
    assert.equal(await s.page.locator('.page-banner').count(), 0, 'no banner for a page whose tile is in view');
    await s.page.evaluate(() => { const list = document.querySelector('.rooms'); list.scrollTop = list.scrollHeight; });
    const page = await server.page('Sterilization', 'Urgent');
    const banner = s.page.locator('.page-banner');
    await banner.waitFor();
    assert.match(await banner.innerText(), /^Sterilization\s+Urgent/);
    await s.page.waitForFunction(() => window.__vibrations.length === 2);
    assert.deepEqual(await s.page.evaluate(() => window.__vibrations), [[300], [150, 80, 150, 80, 150, 80, 150]]);
    await s.shot('phone-banner');
    await banner.locator('.pb-see').click();
    await s.page.waitForSelector('dialog.room-sheet[open]');
    assert.equal(await s.sheet().locator('h2').innerText(), 'Sterilization');
    await server.call('POST', `/pages/${page.page_id}/acknowledge`);
    await s.closeSheets();

    await s.action('mute');
    await server.page('Op 3', 'Doctor Needed');
    await s.waitTile(room['Op 3'], '.paged');
    await s.page.waitForTimeout(1200);
    assert.equal(await s.page.evaluate(() => window.__vibrations.length), 2, 'muted: no vibration');
  });

  it('acknowledges every page of the Pages list, or of a room, after one confirm', async () => {
    const s = await open(server.base, { viewport: TABLET });
    await server.page('Op 2', 'Urgent');
    await s.waitTile(room['Op 2'], '.paged');
    await s.action('pages');
    const sheet = s.sheet();
    assert.equal(await sheet.locator('[data-action="ack-all"]').isVisible(), false, 'one page: its own button is enough');

    await server.call('POST', '/pages/broadcast-all', { body: { button_type_id: await server.buttonTypeId('Checkout') } });
    await sheet.locator('.pitem').nth(9).waitFor();
    await sheet.locator('[data-action="ack-all"]').click();
    assert.equal(await sheet.locator('.confirm-text').innerText(), 'Acknowledge all 10 pages?');
    await sheet.getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await server.openPageIds()).length, 10);
    await sheet.locator('[data-action="ack-all"]').click();
    await sheet.locator('[data-action="confirm-ack-all"]').click();
    await sheet.locator('.pitem').first().waitFor({ state: 'detached' });
    assert.deepEqual(await server.openPageIds(), []);
    await sheet.locator('.toast', { hasText: '10 pages acknowledged' }).waitFor();
    await s.closeSheets();

    await server.page('Op 1', 'Urgent');
    await server.page('Op 1', 'Cleaning');
    await server.page('Op 3', 'Cleaning');
    const roomSheet = await s.openRoom(room['Op 1']);
    await roomSheet.locator('[data-action="ack-all"]').click();
    assert.equal(await roomSheet.locator('.confirm-text').innerText(), 'Acknowledge all 2 pages?');
    await roomSheet.locator('[data-action="confirm-ack-all"]').click();
    await s.waitTile(room['Op 1'], ':not(.paged)');
    assert.equal((await server.openPageIds()).length, 1, 'the other room keeps its page');
  });

  it('says sound is off until a tone can play, then on, then muted', async () => {
    for (const viewport of [{ width: 1024, height: 768 }, WALL]) {
      const s = await open(server.base, { viewport });
      const button = s.page.locator('[data-action="mute"]');
      assert.equal(await button.textContent(), 'Sound off — tap to enable');
      assert.equal(await button.evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(179, 38, 30)');
      const outside = await s.page.evaluate(() => [...document.querySelectorAll('.topbar .btn')].filter((b) => b.getBoundingClientRect().right > innerWidth).length);
      assert.equal(outside, 0, `${viewport.width}: the top bar still fits`);
      if (viewport === WALL) await s.shot('sound-locked-1920');
      await button.click();
      await s.page.waitForFunction(() => document.querySelector('[data-action="mute"]').title === 'Tap to mute');
      assert.equal(await s.page.evaluate(() => window.AudioContext && document.querySelector('[data-action="mute"]').classList.contains('sound-locked')), false);
      await button.click();
      assert.equal(await button.getAttribute('title'), 'Sound is muted: tap to turn it on');
      await button.click();
      assert.equal(await button.getAttribute('title'), 'Tap to mute');
    }
  });
});

describe('smaller defects', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, open } = useBellwick();

  const signedIn = async (username) => {
    await server.createUser(username, '482913', `User ${username}`);
    const session = await server.call('POST', '/users/login', { body: { username, pin: '482913' } });
    return { token: session.token, id: session.id, username, display_name: session.display_name };
  };

  it('counts and shows staff chat only where someone is signed in, and styles own messages as messages', async () => {
    const sender = await signedIn('AAA');
    const reader = await signedIn('BBB');
    const nobody = await open(server.base);
    const staff = await open(server.base, { init: { content: `localStorage.setItem('bw.session', ${JSON.stringify(JSON.stringify(reader))})` } });
    const say = (who, message) => server.call('POST', '/chat/send', { body: { message, recipient_user_id: null }, headers: { 'X-BW-Session': who.token } });
    await say(sender, 'Lunch is here');
    await staff.page.waitForSelector('[data-action="chat"] .count:not([hidden])');
    await nobody.page.waitForTimeout(500);
    assert.equal(await nobody.page.locator('[data-action="chat"] .count').isVisible(), false);
    await nobody.action('chat');
    assert.equal(await nobody.sheet().locator('.msg').count(), 0);

    await staff.action('chat');
    await say(reader, 'Thanks!');
    const own = staff.sheet().locator('.msg.mine', { hasText: 'Thanks!' });
    await own.waitFor();
    const look = await own.evaluate((m) => ({ radius: getComputedStyle(m).borderRadius, weight: getComputedStyle(m.querySelector('.body')).fontWeight }));
    assert.deepEqual(look, { radius: '14px', weight: '400' });
    await nobody.assertClean();
    await staff.assertClean();
  });

  for (const [viewport, base] of [[TABLET, 'base'], [PHONE, 'phoneBase']]) {
    it(`keeps status labels inside their buttons and toasts off the buttons and the room name at ${viewport.width}x${viewport.height}`, async () => {
      const s = await open(server[base], { viewport });
      try {
        const sheet = await s.openRoom(room['Op 1']);
        const overflowing = await sheet.locator('.status-btn').evaluateAll((bs) => bs.filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent));
        assert.deepEqual(overflowing, []);
        await sheet.getByLabel('Sticky note').fill('Bite wing');
        await sheet.getByRole('button', { name: 'Save note' }).click();
        const toast = sheet.locator('.toast', { hasText: 'Note saved' });
        await toast.waitFor();
        // What shows of each button is what its scrolling body leaves in view; the room name is the sheet's title.
        const covered = await s.page.evaluate(() => {
          const t = document.querySelector('dialog[open] .toast').getBoundingClientRect();
          const body = document.querySelector('dialog[open] .sheet-body').getBoundingClientRect();
          const shown = (n) => {
            const r = n.getBoundingClientRect();
            return n.closest('.sheet-body') ? { left: r.left, right: r.right, top: Math.max(r.top, body.top), bottom: Math.min(r.bottom, body.bottom) } : r;
          };
          return [...document.querySelectorAll('dialog[open] button, dialog[open] h2')].filter((b) => {
            const r = shown(b);
            return r.right > r.left && r.bottom > r.top && r.left < t.right && r.right > t.left && r.top < t.bottom && r.bottom > t.top;
          }).map((b) => b.textContent);
        });
        assert.deepEqual(covered, []);
        await s.assertClean();
      } finally {
        await server.call('PUT', `/rooms/${room['Op 1']}/note`, { query: { note: '' } });
      }
    });
  }

  it('keeps room names whole in the phone Pages list', async () => {
    await server.page('Sterilization', 'Assistant Needed');
    await server.page('Consult 1', 'Doctor Needed');
    const s = await open(server.phoneBase, { viewport: PHONE });
    try {
      await s.action('pages');
      await s.sheet().locator('.pitem').nth(1).waitFor();
      const broken = await s.page.evaluate(() => [...document.querySelectorAll('dialog[open] .pitem .room, dialog[open] .pitem .type')].flatMap((n) => {
        const text = n.firstChild;
        return [...text.data.matchAll(/\S+/g)].filter((m) => {
          const range = document.createRange();
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
        }).map((m) => m[0]);
      }));
      assert.deepEqual(broken, []);
      await s.shot('phone-pages-list');
      await s.assertClean();
    } finally {
      await server.acknowledgeAll();
    }
  });

  for (const [viewport, base, outside] of [[TABLET, 'base', [8, 400]], [PHONE, 'phoneBase', [195, 12]]]) {
    it(`closes a sheet on a tap outside it, not inside, at ${viewport.width}x${viewport.height}`, async () => {
      const s = await open(server[base], { viewport });
      await s.action('settings');
      await s.sheet().locator('h2').click();
      assert.equal(await s.page.locator('dialog[open]').count(), 1);
      await s.page.mouse.click(...outside);
      await s.page.waitForSelector('dialog', { state: 'detached' });
      await s.assertClean();
    });
  }
});
