// Closing the loop on a page: who acknowledged it (told to the screen that raised it), "On my way"
// from any screen with its rest for the repeats, escalated pages shown and sounded as urgent, spoken
// announcements, and screens and servers that know nothing of these fields.
import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, PHONE } from './screen.mjs';
import { useBellwick } from './fixture.mjs';
import { coveredTargets, tops } from './sheets.mjs';

const TABLET = { width: 1180, height: 820 };
const WALL = { width: 1600, height: 900 };
const PIN = '482913';
const CONFIRM = ['sine:784', 'sine:1047'];

/** Runs in the page before its script: a speech engine that records what it is asked to say. */
function speechStub(voices) {
  window.__spoken = [];
  class Utterance { constructor(text) { this.text = text; } }
  const engine = {
    speak(u) { window.__spoken.push(u.text); },
    cancel() {},
    getVoices() { return voices; },
    addEventListener() {},
  };
  Object.defineProperty(window, 'speechSynthesis', { value: engine, configurable: true });
  Object.defineProperty(window, 'SpeechSynthesisUtterance', { value: Utterance, configurable: true });
}
const withVoices = (voices) => ({ content: `(${speechStub})(${JSON.stringify(voices)})` });
const ENGLISH = withVoices([{ name: 'Test voice', lang: 'en-GB', default: true }]);
const signedIn = (session) => ({ content: `localStorage.setItem('bw.session', ${JSON.stringify(JSON.stringify(session))})` });

describe('answers to pages', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, open } = useBellwick({
    checkScreens: true,
    reset: ['pages', 'snoozes'],
    prepare: (bw) => bw.server.createUser('OKA', PIN, 'Dr Okafor'),
  });
  const okafor = async () => {
    const d = await server.call('POST', '/users/login', { body: { username: 'OKA', pin: PIN } });
    return { token: d.token, id: d.id, username: d.username, display_name: d.display_name };
  };
  /** Raises a page by tapping on the screen, so that the screen knows it as its own. */
  const raiseOn = async (s, name, label) => {
    const sheet = await s.openRoom(room[name]);
    await sheet.locator('.type-btn', { hasText: label }).click();
    await s.page.waitForSelector('dialog.room-sheet', { state: 'detached' });
    await s.waitTile(room[name], '.paged');
    return Math.max(...(await server.openPageIds()));
  };
  const tones = async (s) => (await s.tones()).map((t) => `${t.wave}:${t.freq}`);

  it('tells the raising screen who acknowledged its page and how soon, in its lead strip and its Pages list', async () => {
    const session = await okafor();
    const raiser = await open(server.base, { viewport: TABLET });
    const other = await open(server.phoneBase, { viewport: PHONE, init: signedIn(session) });
    await raiseOn(raiser, 'Op 3', 'Doctor Needed');
    const before = await raiser.page.evaluate(tops, '.tile');

    await other.waitTile(room['Op 3'], '.paged');
    const sheet = await other.openRoom(room['Op 3']);
    await sheet.locator('.pitem').getByRole('button', { name: 'Acknowledge' }).click();
    await raiser.waitTile(room['Op 3'], ':not(.paged)');

    const note = raiser.page.locator('.lead-strip .ls-note');
    await note.waitFor();
    assert.match(await note.innerText(), /^Op 3 · Doctor Needed — answered by Dr Okafor after 0:0\d$/);
    assert.deepEqual(await raiser.page.evaluate(tops, '.tile'), before, 'no tile moved');
    await raiser.shot('answered-lead-strip');
    assert.equal(await other.page.locator('.toast.answer').count(), 0, 'the screen that answered is not told');

    await raiser.action('pages');
    const answered = raiser.sheet().locator('.aitem');
    assert.match((await answered.innerText()).replace(/\s+/g, ' '), /^Op 3 · Doctor Needed answered by Dr Okafor after 0:0\d · /);
    assert.equal(await raiser.sheet().locator('.toast.answer').count(), 1, 'an open sheet takes the notice in its slot');
    assert.equal(await raiser.page.locator('.lead-strip .ls-note').innerText(), '');
    await raiser.closeSheets();
  });

  it('puts the answer to a phone\'s own page in its docked slot, covering no row or button', async () => {
    const session = await okafor();
    const phone = await open(server.phoneBase, { viewport: PHONE });
    // A second page keeps the row as it is when the first is acknowledged: only the notice could move it.
    await server.page('Op 4', 'Checkout');
    const id = await raiseOn(phone, 'Op 4', 'Assistant Needed');
    await phone.page.waitForFunction((rid) => document.querySelector(`.tile[data-room-id="${rid}"] .more`)?.checkVisibility(), room['Op 4']);
    const before = await phone.page.evaluate(tops, '.tile');
    await server.call('POST', `/pages/${id}/acknowledge`, { body: { device_id: 'desk' }, headers: { 'X-BW-Session': session.token } });
    const notice = phone.page.locator('.notice-slot .toast.answer');
    await notice.waitFor();
    await phone.page.waitForFunction((rid) => !document.querySelector(`.tile[data-room-id="${rid}"] .more`)?.checkVisibility(), room['Op 4']);
    assert.match(await notice.innerText(), /^Op 4 · Assistant Needed — answered by Dr Okafor after 0:0\d$/);
    assert.deepEqual(await phone.page.evaluate(tops, '.tile'), before, 'no row moved');
    assert.deepEqual(await phone.page.evaluate(coveredTargets, '.tile, .bottombar .btn'), []);
    await phone.shot('phone-answered-notice');
  });

  it('sends On my way from a phone row to every screen, confirms it on the raising screen and rests its repeats for three minutes', async () => {
    const session = await okafor();
    const raiser = await open(server.base, { viewport: TABLET, clock: true });
    await raiser.enableSound();
    const wall = await open(server.base, { viewport: WALL });
    const phone = await open(server.phoneBase, { viewport: PHONE, init: signedIn(session) });
    await raiseOn(raiser, 'Op 3', 'Doctor Needed');
    await raiser.page.waitForFunction(() => window.__tones.length > 0);

    const row = phone.page.locator(`.row[data-row-id="${room['Op 3']}"]`);
    await phone.waitTile(room['Op 3'], '.paged');
    const rowBefore = await row.boundingBox();
    await row.locator('.on-way').click();
    for (const s of [raiser, wall, phone]) {
      await s.page.waitForFunction((rid) => /^Dr Okafor on the way · 0:0\d$/.test(document.querySelector(`.tile[data-room-id="${rid}"] .way-text`)?.innerText.replace(/\s+/g, ' ')), room['Op 3']);
    }
    assert.deepEqual(await row.boundingBox(), rowBefore, 'the row keeps its size');
    assert.deepEqual(await phone.smallTargets(), []);
    assert.deepEqual(await phone.page.evaluate(coveredTargets, '.tile, .bottombar .btn'), []);
    await raiser.page.waitForFunction(() => window.__tones.some((t) => t.freq === 1047));
    assert.deepEqual((await tones(raiser)).filter((t) => CONFIRM.includes(t)), CONFIRM, 'the raising screen hears the confirmation');
    assert.deepEqual((await tones(wall)).filter((t) => CONFIRM.includes(t)), [], 'other screens do not');

    await wall.page.evaluate(() => { for (const a of document.getAnimations()) { a.pause(); a.currentTime = 0; } });
    const strip = (css) => wall.page.locator(`.lead-strip ${css}`).innerText().then((t) => t.replace(/\s+/g, ' '));
    assert.equal(await strip('.ls-type-text'), 'Doctor Needed');
    assert.match(await strip('.ls-way'), /^Dr Okafor on the way · 0:0\d$/);
    await wall.shot('wall-on-the-way');
    await phone.shot('phone-row-on-the-way');
    const sheet = await phone.openRoom(room['Op 3']);
    await phone.page.waitForTimeout(100);
    assert.equal(await phone.page.locator('.page-banner').count(), 0, 'the room\'s own sheet lists its page: no banner for it');
    assert.match((await sheet.locator('.pitem .way-line').innerText()).replace(/\s+/g, ' '), /^Dr Okafor on the way · 0:0\d$/);
    assert.deepEqual(await phone.smallTargets(), []);
    await phone.shot('phone-room-sheet-on-the-way');
    await phone.closeSheets();

    // Repeats rest while someone is on the way, and sound again once three minutes pass unanswered.
    await raiser.page.evaluate(() => { window.__tones.length = 0; });
    await raiser.page.clock.fastForward(170000);
    assert.deepEqual(await raiser.tones(), [], 'no repeat while Dr Okafor is on the way');
    await raiser.action('pages');
    assert.match((await raiser.sheet().locator('.pitem .way-line').innerText()).replace(/\s+/g, ' '), /^Dr Okafor on the way · 2:5\d$/);
    await raiser.closeSheets();
    await raiser.page.clock.fastForward(12000);
    await raiser.page.waitForFunction(() => window.__tones.length > 0);
    assert.ok((await raiser.tones()).every((t) => t.wave === 'triangle'), 'the page\'s own tone again');
  });

  it('answers On my way from the room sheet and the new-page banner, and shows a refusal as the server words it', async () => {
    const s = await open(server.base, { viewport: TABLET });
    const page = await server.page('Op 6', 'Patient Ready');
    await s.waitTile(room['Op 6'], '.paged');
    const sheet = await s.openRoom(room['Op 6']);
    const item = sheet.locator('.pitem');
    assert.equal((await item.locator('.way-line').innerText()).trim(), 'Nobody on the way yet');
    const height = (await item.boundingBox()).height;
    await item.getByRole('button', { name: 'On my way' }).click();
    await s.page.waitForFunction(() => /on the way · 0:0\d$/.test(document.querySelector('dialog[open] .pitem .way-line').innerText.replace(/\s+/g, ' ')));
    assert.equal((await item.boundingBox()).height, height, 'the row keeps its height');
    await s.shot('room-sheet-on-the-way');

    const next = await server.page('Op 2', 'Urgent');
    const banner = s.sheet().locator('.page-banner');
    await banner.waitFor();
    await banner.getByRole('button', { name: 'On my way' }).click();
    await banner.waitFor({ state: 'detached' });
    await s.page.waitForFunction((rid) => document.querySelector(`.tile[data-room-id="${rid}"] .way:not([hidden])`), room['Op 2']);
    assert.deepEqual((await server.openPageIds()).sort(), [page.page_id, next.page_id].sort(), 'both stay open until acknowledged');
    await s.closeSheets();

    // A page the server does not know, and one already acknowledged, shown again to this screen.
    await server.relay({ ...page, page_id: 987654321, room: 'Op 1', room_id: room['Op 1'] });
    await server.call('POST', `/pages/${next.page_id}/acknowledge`);
    await s.waitTile(room['Op 2'], ':not(.paged)');
    await server.relay(next);
    for (const [name, detail] of [['Op 1', 'Page not found'], ['Op 2', 'Page already acknowledged']]) {
      await s.waitTile(room[name], '.paged');
      const roomSheet = await s.openRoom(room[name]);
      await roomSheet.locator('.pitem').getByRole('button', { name: 'On my way' }).click();
      await roomSheet.locator('.toast.error', { hasText: detail }).waitFor();
      assert.equal(await roomSheet.locator('.toast.error').innerText(), detail);
      await s.closeSheets();
    }
  });

  it('shows a long or marked-up name as text, cut before the time on the way, on tiles, phone rows, the strip and the Pages list', async () => {
    const name = 'Dr <b>Okafor</b>-Williamson-Smythe of the Northern Clinic';
    const page = await server.page('Op 1', 'Assistant Needed');
    const grid = await open(server.base, { viewport: TABLET });
    const phone = await open(server.phoneBase, { viewport: PHONE });
    await server.relay({ event: 'ON_MY_WAY', page_id: page.page_id, by: name, timestamp: new Date().toISOString() });
    const inView = (box) => [...document.querySelectorAll(box)].filter((n) => n.checkVisibility()).map((n) => {
      const frame = (n.closest('.tile, .pitem, .lead-strip') || document.body).getBoundingClientRect();
      const age = n.querySelector('.way-age').getBoundingClientRect();
      return { who: n.querySelector('.way-who').textContent, bold: n.querySelectorAll('b').length, age: n.querySelector('.way-age').textContent, inside: age.left >= frame.left && age.right <= frame.right + 0.5 && age.width > 0 };
    });
    const want = { who: `${name} on the way`, bold: 0, inside: true };
    for (const [s, boxes] of [[grid, '.tile .way-text, .ls-way'], [phone, '.tile .way-text']]) {
      await s.page.waitForFunction((rid) => document.querySelector(`.tile[data-room-id="${rid}"] .way:not([hidden])`), room['Op 1']);
      const seen = await s.page.evaluate(inView, boxes);
      assert.equal(seen.length, boxes.split(',').length);
      for (const x of seen) assert.deepEqual({ ...x, age: /^· 0:0\d$/.test(x.age) }, { ...want, age: true });
      await s.action('pages');
      const [row] = await s.page.evaluate(inView, 'dialog[open] .pitem .way-line');
      assert.deepEqual({ ...row, age: /^· 0:0\d$/.test(row.age) }, { ...want, age: true });
      await s.closeSheets();
    }
    await phone.shot('phone-row-long-name-on-the-way');
  });

  it('shows an escalated page as urgent: fast flash, hazard stripes, first in the lists and the strip, and its tone through snooze and mute until a tap', async () => {
    const s = await open(server.base, { viewport: WALL, clock: true });
    await s.enableSound();
    await server.call('POST', `/rooms/${room['Op 5']}/snooze`, { body: { minutes: 10 } });
    const quiet = await server.page('Op 5', 'Patient Ready');
    await server.page('Op 2', 'Doctor Needed');
    await s.waitTile(room['Op 2'], '.paged.flash-slow');
    await s.action('mute');
    await s.page.evaluate(() => { window.__tones.length = 0; });

    await escalate(quiet);
    await s.page.waitForSelector(`.tile[data-room-id="${room['Op 5']}"].paged.flash-fast.snoozed`, { timeout: 15000 });
    assert.equal(await s.tile(room['Op 5']).locator('.esc').isVisible(), true);
    assert.equal(await s.tile(room['Op 5']).evaluate((t) => getComputedStyle(t, '::after').borderImageSource.startsWith('repeating-linear-gradient')), true, 'hazard stripes');
    assert.deepEqual(await s.page.locator('.lead-strip').evaluate((n) => [n.querySelector('.ls-room').textContent, n.querySelector('.ls-type-text').textContent, n.classList.contains('speed-fast')]),
      ['Op 5', 'Escalated: Patient Ready', true]);
    await s.page.waitForFunction(() => window.__tones.length > 0);
    assert.deepEqual([...new Set((await s.tones()).map((t) => t.wave))], ['square'], 'the urgent tone, on a muted screen');
    await s.page.evaluate(() => { for (const a of document.getAnimations()) { a.pause(); a.currentTime = 0; } });
    await s.shot('wall-escalated');
    await s.action('pages');
    const rows = (await s.sheet().locator('.pitem').allInnerTexts()).map((t) => t.split('\n').slice(0, 2).join(' '));
    assert.deepEqual(rows, ['Op 5 Patient Ready · escalated', 'Op 2 Doctor Needed']);
    await s.closeSheets();

    // A screen that connects later has it as escalated in its snapshot.
    const later = await open(server.phoneBase, { viewport: PHONE });
    await later.waitTile(room['Op 5'], '.paged.flash-fast.snoozed');
    assert.equal(await later.tile(room['Op 5']).locator('.esc').isVisible(), true);
    assert.deepEqual((await later.page.locator('.tile .name').allInnerTexts()).slice(0, 2), ['Op 5', 'Op 2'], 'first in the phone list');

    // Opening and closing the Pages list were taps on this screen: its mute holds again.
    await s.page.evaluate(() => { window.__tones.length = 0; });
    await s.page.clock.fastForward(20000);
    assert.deepEqual(await s.tones(), [], 'muted again after a tap');
    await s.action('mute');
    await s.page.clock.fastForward(16000);
    await s.page.waitForFunction(() => window.__tones.length > 0);
    assert.ok((await s.tones()).some((t) => t.wave === 'square'), 'it repeats as an urgent page');
  });

  it('speaks new pages from other screens and escalations where turned on, and keeps the setting', async () => {
    const s = await open(server.base, { viewport: TABLET, init: ENGLISH });
    const spoken = () => s.page.evaluate(() => window.__spoken);
    await server.page('Op 1', 'Checkout');
    await s.waitTile(room['Op 1'], '.paged');
    assert.deepEqual(await spoken(), [], 'off until turned on');
    await s.action('settings');
    const box = s.sheet().getByLabel('Speak new pages');
    assert.equal(await box.isChecked(), false);
    assert.match(await s.sheet().locator('section', { hasText: 'Spoken announcements' }).innerText(), /Doctor Needed, Op 3/);
    await box.check();
    await s.closeSheets();
    assert.deepEqual(await spoken(), ['New pages will be spoken']);

    const page = await server.page('Op 3', 'Doctor Needed');
    await s.page.waitForFunction(() => window.__spoken.length === 2);
    await raiseOn(s, 'Op 4', 'Cleaning');
    await escalate(page);
    await s.page.waitForSelector(`.tile[data-room-id="${room['Op 3']}"].paged.flash-fast`, { timeout: 15000 });
    await s.page.waitForFunction(() => window.__spoken.length === 3);
    assert.deepEqual(await spoken(), ['New pages will be spoken', 'Doctor Needed, Op 3', 'Escalated: Doctor Needed, Op 3'], 'not its own page');

    await s.page.reload();
    await s.live();
    await s.action('settings');
    assert.equal(await s.sheet().getByLabel('Speak new pages').isChecked(), true, 'kept on this screen');
    await s.closeSheets();
  });

  it('turns spoken announcements and the mute on and off with Space and with a tap', async () => {
    const s = await open(server.base, { viewport: TABLET, init: ENGLISH });
    await s.action('settings');
    const speak = s.sheet().getByLabel('Speak new pages');
    await speak.focus();
    for (const on of [true, false]) {
      await s.page.keyboard.press('Space');
      assert.equal(await speak.isChecked(), on);
      assert.equal(await s.page.evaluate(() => JSON.parse(localStorage.getItem('bw.speak'))), on);
    }
    const mute = s.sheet().getByLabel('Mute alert sounds');
    for (const on of [true, false]) {
      await mute.click();
      assert.equal(await mute.isChecked(), on);
      await s.page.locator(`[data-action="mute"][aria-pressed="${on}"]`).waitFor();
    }
    await s.closeSheets();
  });

  for (const [name, init] of [['no voices', withVoices([])], ['no speech engine', { content: 'delete window.speechSynthesis; delete window.SpeechSynthesisUtterance; Object.defineProperty(window, "speechSynthesis", { value: undefined });' }]]) {
    it(`says in Settings that pages cannot be spoken with ${name}`, async () => {
      const s = await open(server.base, { viewport: TABLET, init });
      await s.action('settings');
      const section = s.sheet().locator('section', { hasText: 'Spoken announcements' });
      assert.match(await section.innerText(), /This browser has no voice to speak with here, so new pages cannot be spoken on this screen\./);
      assert.equal(await section.getByLabel('Speak new pages').isDisabled(), true);
      await s.closeSheets();
    });
  }

  it('still clears a page on an acknowledgement that names nobody, and shows a snapshot without the answer fields', async () => {
    const s = await open(server.base, { viewport: TABLET });
    const id = await raiseOn(s, 'Op 3', 'Doctor Needed');
    await server.relay({ event: 'ACK', page_id: id, timestamp: new Date().toISOString() });
    await s.waitTile(room['Op 3'], ':not(.paged)');
    assert.match(await s.page.locator('.lead-strip .ls-note').innerText(), /^Op 3 · Doctor Needed — acknowledged after 0:0\d$/);

    const rooms = await server.rooms();
    const types = await server.call('GET', '/button-types');
    const urgent = types.find((bt) => bt.label === 'Urgent');
    const old = (row) => Object.fromEntries(Object.entries(row).filter(([k]) => k !== 'escalate_after_minutes'));
    await server.relay({
      event: 'INIT', rooms, button_types: types.map(old),
      active_pages: [{ page_id: 123456789, room_id: room['Op 6'], room: 'Op 6', type: 'Urgent', color: urgent.color, flash_speed: 'fast', sound_file: urgent.sound_file, timestamp: new Date().toISOString() }],
    });
    await s.waitTile(room['Op 6'], '.paged.flash-fast');
    assert.equal(await s.tile(room['Op 6']).locator('.way').isHidden(), true);
    assert.equal(await s.tile(room['Op 6']).locator('.esc').isHidden(), true);
    assert.equal(await s.tile(room['Op 3']).evaluate((t) => t.classList.contains('paged')), false);
  });

  it('sends Acknowledge as this screen and its signed-in user, with a JSON body', async () => {
    const session = await okafor();
    const s = await open(server.base, { viewport: TABLET, init: signedIn(session) });
    await server.page('Op 1', 'Urgent');
    await s.waitTile(room['Op 1'], '.paged');
    const sent = s.page.waitForRequest((r) => /\/pages\/\d+\/acknowledge$/.test(r.url()));
    await s.action('pages');
    await s.sheet().locator('.pitem').getByRole('button', { name: 'Acknowledge' }).click();
    const request = await sent;
    const headers = await request.allHeaders();
    assert.equal(headers['content-type'], 'application/json');
    assert.equal(headers['x-bw-session'], session.token);
    assert.deepEqual(request.postDataJSON(), { device_id: await s.page.evaluate(() => JSON.parse(localStorage.getItem('bw.device_id'))) });
    await s.waitTile(room['Op 1'], ':not(.paged)');
    await s.closeSheets();
  });

  /**
   * Lets the server escalate an open page by itself: its type gets an escalation time and the page is
   * made older than that in the database; the server's own check (every 5 s) finds it.
   */
  async function escalate(page) {
    const bt = (await server.call('GET', '/button-types')).find((b) => b.label === page.type);
    if (bt.escalate_after_minutes === null) {
      await server.admin('PUT', `/button-types/${bt.id}`, { ...bt, escalate_after_minutes: 1 });
      restoreTypes.push(bt);
    }
    await server.sql(`UPDATE pages SET created_at = strftime('%Y-%m-%dT%H:%M:%f+00:00', 'now', '-10 minutes') WHERE id = ${Number(page.page_id)}`);
  }
  const restoreTypes = [];
  afterEach(async () => {
    for (const bt of restoreTypes.splice(0)) await server.admin('PUT', `/button-types/${bt.id}`, bt);
  });
});
