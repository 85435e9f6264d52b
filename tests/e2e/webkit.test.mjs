// The client in WebKit, the engine of iPads: every sheet usable, a page raised and acknowledged
// by tapping, the phone list, labels repainted when they change, the new-page banner that takes no
// tap, a dead link seen and left quickly, urgent pages through a snooze, replies to direct messages,
// named tones and keeping the screen on over plain http.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT } from './screen.mjs';
import { useBellwick } from './fixture.mjs';
import { SHEETS, sheetReach, coveredTargets, tops } from './sheets.mjs';
import { Key } from 'selenium-webdriver';
import { WebKit, TABLET, PHONE } from './webkit.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const inPage = (fn) => `return (${fn})(...arguments)`;

describe('WebKit', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, startProxy } = useBellwick({ browser: false, reset: ['pages', 'snoozes'] });
  let wk;

  before(async () => {
    wk = await WebKit.launch();
  });

  afterEach(async () => {
    if (wk) assert.deepEqual(await wk.errors(), []);
  });

  after(async () => {
    await wk?.quit();
  });

  const closeSheets = async () => {
    while (await wk.js('return document.querySelectorAll("dialog[open]").length')) {
      await wk.tap('dialog[open] .sheet-head .btn');
    }
  };

  for (const [layout, viewport, base] of [['full', TABLET, 'base'], ['phone', PHONE, 'phoneBase']]) {
    it(`opens every sheet with its controls in reach at ${viewport.width}x${viewport.height}`, async () => {
      await server.page('Op 2', 'Doctor Needed');
      await server.page('Op 4', 'Urgent');
      await wk.open(server[base], viewport);
      await wk.waitFor(`return document.querySelectorAll('.tile.paged').length === 2`);
      for (const sheet of SHEETS.filter((s) => s[layout])) {
        await wk.tap(sheet[layout].replace('ROOM', room['Op 2']));
        await wk.waitFor(`return document.querySelector('dialog[open]')`);
        const reach = await wk.js(inPage(sheetReach), sheet.controls);
        assert.deepEqual(reach.missing, [], `${sheet.name}: ${JSON.stringify(reach)}`);
        assert.ok(reach.found > 1, `${sheet.name} shows its controls`);
        const focus = await wk.js(`const a = document.activeElement; return a.tagName + ' outline ' + getComputedStyle(a).outlineStyle`);
        assert.equal(focus, 'DIALOG outline none', `${sheet.name}: the sheet itself has focus, without a ring`);
        await wk.shot(`${layout}-${sheet.name}-sheet`);
        await closeSheets();
      }
    });
  }

  it('raises a page by tapping a tile and a type, and acknowledges it from the Pages list', async () => {
    await wk.open(server.base, TABLET);
    await wk.tap(`.tile[data-room-id="${room['Op 3']}"]`);
    const type = 'dialog[open] .type-btn:nth-child(2)';
    const label = await wk.js(`return document.querySelector('${type}').textContent`);
    await wk.tap(type);
    await wk.waitFor(`return document.querySelector('.tile[data-room-id="${room['Op 3']}"].paged .alert-label')?.textContent === arguments[0]`, label);
    const open = (await server.call('GET', '/pages', { query: { limit: -1 } })).filter((p) => !p.acknowledged);
    assert.deepEqual(open.map((p) => [p.room, p.type]), [['Op 3', label]]);
    await wk.shot('full-paged');

    await wk.tap('[data-action="pages"]');
    await wk.tap('dialog[open] .pitem .btn');
    await wk.waitFor(`return !document.querySelector('.tile.paged') && !document.querySelector('dialog[open] .pitem')`);
    assert.deepEqual(await server.openPageIds(), []);
    await closeSheets();
  });

  it('lists every room on the phone, the paged one first, and scrolls to the last one', async () => {
    await server.page('Consult 1', 'Patient Ready');
    await wk.open(server.phoneBase, PHONE);
    await wk.waitFor(`return document.querySelector('.tile.paged .name')?.textContent === 'Consult 1'`);
    const names = await wk.js(`return [...document.querySelectorAll('.tile .name')].map((n) => n.textContent)`);
    assert.deepEqual(names, ['Consult 1', ...Object.keys(room).filter((n) => n !== 'Consult 1')]);
    const last = `.tile[data-room-id="${room.Sterilization}"]`;
    await wk.js(`document.querySelector('${last}').scrollIntoView()`);
    await wk.tap(last);
    await wk.waitFor(`return document.querySelector('dialog.room-sheet[open] .type-btn')`);
    const reach = await wk.js(inPage(sheetReach), '.type-btn');
    assert.deepEqual(reach.missing, []);
    await closeSheets();
    await wk.js(`document.querySelector('.tile').scrollIntoView()`);
    await wk.shot('phone-list');
  });

  it('flashes an urgent tile between the page colour and the dark, with its icon', async () => {
    await server.page('Op 6', 'Urgent');
    await wk.open(server.base, TABLET);
    const looks = await wk.waitFor(`const t = document.querySelector('.tile[data-room-id="${room['Op 6']}"].paged.flash-fast');
      if (!t || !t.querySelector('.alert svg.icon')) return null;
      const [flash] = t.getAnimations();
      flash.pause();
      return [0.25, 0.75].map((at) => { flash.currentTime = at * flash.effect.getTiming().duration; return getComputedStyle(t).backgroundColor + ' ' + getComputedStyle(t).color; });`);
    assert.deepEqual(looks, ['rgb(244, 67, 54) rgb(0, 0, 0)', 'rgb(11, 15, 20) rgb(255, 255, 255)']);
    await wk.shot('full-urgent-paused');
  });

  it('repaints a tile label that changes while it is clamped', async () => {
    await wk.open(server.phoneBase, PHONE);
    // The label's text pixels as the screen shows them, then after a forced repaint: the same when
    // the change was painted. Animations are paused so that only the text can differ.
    const painted = async (id) => {
      const label = wk.find(`.tile[data-room-id="${id}"] .alert-label`);
      await wk.driver.executeAsyncScript(`const done = arguments[0]; for (const a of document.getAnimations()) a.pause();
        setTimeout(done, 200);`);
      const [rect, ink] = await wk.js(`const n = arguments[0];
        return [n.getBoundingClientRect().toJSON(), getComputedStyle(n).color.match(/\\d+/g).slice(0, 3).map(Number)]`, label);
      const textMask = (pixels) => {
        const mask = [];
        for (let i = 0; i + 2 < pixels.length; i += 3) {
          const [r, g, b] = pixels.subarray(i, i + 3);
          mask.push(Math.abs(r - ink[0]) + Math.abs(g - ink[1]) + Math.abs(b - ink[2]) < 90 ? 1 : 0);
        }
        return mask.join('');
      };
      const before = textMask(await wk.onScreen(rect));
      await wk.driver.executeAsyncScript(`const [n, done] = arguments; n.style.color = 'transparent';
        setTimeout(() => { n.style.color = ''; setTimeout(done, 200); }, 200);`, label);
      return before === textMask(await wk.onScreen(rect));
    };
    for (const name of ['Op 1', 'Op 2', 'Op 3', 'Op 5']) {
      const id = room[name];
      await server.page(name, 'Checkout');
      await wk.waitFor(`return document.querySelector('.tile[data-room-id="${id}"] .alert-label')?.textContent === 'Checkout'`);
      await sleep(800);
      await server.page(name, 'Doctor Needed');
      await wk.waitFor(`return document.querySelector('.tile[data-room-id="${id}"] .alert-label').textContent === 'Doctor Needed'`);
      await sleep(300);
      assert.ok(await painted(id), `${name}: "Doctor Needed" in place of "Checkout" was painted`);
    }
  });
  const scrollListToEnd = () => wk.js(`const list = document.querySelector('.rooms'); list.scrollTop = list.scrollHeight;`);

  it('docks the phone banner: no row moves or lies under it, a tap on the last room opens it, and its own page is not announced', async () => {
    await server.page('Op 1', 'Patient Ready');
    await wk.open(server.phoneBase, PHONE);
    await wk.waitFor(`return document.querySelector('.tile.paged')`);
    await scrollListToEnd();
    const before = await wk.js(inPage(tops), '.tile');
    await server.page('Op 1', 'Cleaning');
    await wk.waitFor(`return document.querySelector('.page-banner')`);
    assert.deepEqual(await wk.js(inPage(tops), '.tile'), before, 'no row moved');
    assert.deepEqual(await wk.js(inPage(coveredTargets), '.tile, .bottombar .btn'), []);
    await wk.shot('phone-banner-docked');
    await wk.tap(`.tile[data-room-id="${room.Sterilization}"]`);
    await wk.waitFor(`return document.querySelector('dialog.room-sheet[open] h2')?.textContent === 'Sterilization'`);
    await wk.waitFor(`return document.querySelector('dialog[open] .page-banner')`);
    assert.deepEqual(await wk.js(inPage(coveredTargets), 'dialog[open] .btn, dialog[open] .type-btn'), []);
    await wk.tap('dialog[open] .page-banner .pb-ack');
    await wk.waitFor(`return !document.querySelector('.page-banner')`);

    // A page raised here is not announced back.
    await wk.tap('dialog[open] .type-btn:nth-child(2)');
    await wk.waitFor(`return !document.querySelector('dialog[open]')`);
    await wk.waitFor(`return document.querySelector('.tile[data-room-id="${room.Sterilization}"].paged')`);
    await scrollListToEnd();
    await sleep(600);
    assert.equal(await wk.js(`return document.querySelectorAll('.page-banner').length`), 0);
  });

  it('shows a black-holed link as offline within 10 s and is live again at once when it returns', async () => {
    const proxy = await startProxy();
    await wk.open(proxy.base, TABLET);
    proxy.blackHole();
    await server.page('Op 5', 'Urgent');
    await wk.waitWithin(12000, `return document.querySelector('.conn').dataset.state === 'disconnected'`);
    assert.equal(await wk.js(`return document.querySelector('.conn').textContent`), 'Offline');
    await wk.tap(`.tile[data-room-id="${room['Op 2']}"]`);
    await wk.tap('dialog[open] .type-btn:nth-child(2)');
    await wk.waitWithin(1000, `return document.querySelector('dialog[open] .toast.error')?.textContent.startsWith('Not sent: this screen is offline.')`);
    await closeSheets();
    proxy.restore();
    await wk.waitWithin(3000, `return document.querySelector('.conn').dataset.state === 'live'`);
    await wk.waitFor(`return document.querySelector('.tile[data-room-id="${room['Op 5']}"].paged.flash-fast')`);
    assert.deepEqual((await server.openPageIds()).length, 1, 'the refused tap raised nothing');
  });

  it('lets an urgent page through a snooze while the other pages stay snoozed', async () => {
    await server.call('POST', `/rooms/${room['Op 4']}/snooze`, { body: { minutes: 10 } });
    await wk.open(server.base, TABLET);
    await server.page('Op 4', 'Doctor Needed');
    await wk.waitFor(`return document.querySelector('.tile[data-room-id="${room['Op 4']}"].snoozed .alert.quiet')`);
    assert.equal(await wk.js(`return document.querySelector('.tile[data-room-id="${room['Op 4']}"]').classList.contains('paged')`), false);
    await server.page('Op 4', 'Urgent');
    await wk.waitFor(`return document.querySelector('.tile[data-room-id="${room['Op 4']}"].snoozed.paged.flash-fast .more')?.textContent === '+1'`);
    await wk.shot('full-urgent-through-snooze');
  });

  it('plays the tone a button type names', async () => {
    const ready = (await server.call('GET', '/button-types')).find((bt) => bt.label === 'Patient Ready');
    await server.admin('PUT', `/button-types/${ready.id}`, { ...ready, sound_file: 'bell' });
    try {
      await wk.open(server.base, TABLET);
      await wk.js(`window.__tones = []; const start = OscillatorNode.prototype.start;
        OscillatorNode.prototype.start = function record(...a) { window.__tones.push(this.type + ':' + this.frequency.value); return start.apply(this, a); };`);
      await wk.tap('[data-action="mute"]');
      await wk.waitFor(`return document.querySelector('[data-action="mute"]').title === 'Tap to mute'`);
      await server.page('Op 6', 'Patient Ready');
      const heard = await wk.waitFor(`return window.__tones.length >= 2 && window.__tones`);
      assert.deepEqual(heard, ['sine:1319', 'sine:988']);
    } finally {
      await server.admin('PUT', `/button-types/${ready.id}`, ready);
    }
  });

  it('replies to a direct message to its sender by default', async () => {
    for (const [name, shown] of [['WKA', 'Ann'], ['WKB', 'Ben']]) await server.createUser(name, '482913', shown);
    const login = (username) => server.call('POST', '/users/login', { body: { username, pin: '482913' } });
    const ann = await login('WKA');
    const ben = await login('WKB');
    await wk.open(server.base, TABLET);
    await wk.js(`localStorage.setItem('bw.session', arguments[0])`, JSON.stringify({ token: ann.token, id: ann.id, username: 'WKA', display_name: 'Ann' }));
    await wk.open(server.base, TABLET);
    await wk.waitFor(`return document.querySelector('.btn.user .label')?.textContent === 'Ann'`);
    await wk.tap('[data-action="chat"]');
    await server.call('POST', '/chat/send', { body: { message: 'Can you take Op 3?', recipient_user_id: ann.id }, headers: { 'X-BW-Session': ben.token } });
    await wk.waitFor(`return document.querySelector('dialog[open] .msg.direct')?.textContent.includes('Can you take Op 3?')`);
    await wk.waitFor(`return document.querySelector('dialog[open] select').value === arguments[0]`, String(ben.id));
    assert.equal(await wk.js(`const s = document.querySelector('dialog[open] select'); return s.options[s.selectedIndex].textContent`), 'Ben (WKB)');

    // A program at the front desk writes to this screen on a socket of its own; the reply goes to it alone.
    await wk.js(`const ws = new WebSocket('ws://' + location.host + '/ws');
      window.deskChat = [];
      ws.onopen = () => {
        ws.send(JSON.stringify({ event: 'REGISTER', device_id: 'front-desk-wk', device_name: 'Front desk PC' }));
        ws.send(JSON.stringify({ event: 'CHAT_MESSAGE', content: 'Mrs Lee is asking for you', to_device_id: JSON.parse(localStorage.getItem('bw.device_id')) }));
      };
      ws.onmessage = (e) => { const m = JSON.parse(e.data); if (m.event === 'CHAT_MESSAGE') window.deskChat.push(m.content); };`);
    await wk.waitFor(`return document.querySelector('dialog[open] select').value === 'device:front-desk-wk'`);
    assert.equal(await wk.js(`const s = document.querySelector('dialog[open] select'); return s.options[s.selectedIndex].textContent`), 'Front desk PC (screen)');
    await wk.find('dialog[open] textarea').sendKeys('Tell her five minutes', Key.ENTER);
    await wk.waitFor(`return window.deskChat.includes('Tell her five minutes')`);
    await closeSheets();
    await wk.js(`localStorage.removeItem('bw.session')`);
  });

  it('keeps the screen on over plain http on the network, or says what to do', async () => {
    const lan = (await import('node:os')).networkInterfaces();
    const address = Object.values(lan).flat().find((a) => a.family === 'IPv4' && !a.internal)?.address;
    assert.ok(address, 'a network address that is not loopback');
    await wk.open(`http://${address}:${server.port}/`, TABLET);
    assert.deepEqual(await wk.js(`return [isSecureContext, 'wakeLock' in navigator]`), [false, false]);
    await wk.tap('.brand');
    const canStream = await wk.js(`return typeof HTMLCanvasElement.prototype.captureStream === 'function'`);
    if (canStream) await wk.waitFor(`const v = document.querySelector('video.keep-awake'); return v && !v.paused && v.muted && v.playsInline && v.loop`);
    await wk.tap('[data-action="settings"]');
    const text = await wk.waitFor(`return [...document.querySelectorAll('dialog[open] section')].find((s) => s.textContent.includes('Keep the screen on'))?.querySelector('p').textContent`);
    if (canStream) assert.match(text, /^This screen stays on while Bellwick is open \(this address is not secure/);
    else assert.match(text, /^This browser cannot keep the screen on here\. Set Auto-Lock to Never on this iPad/);
    await wk.shot(`full-insecure-settings-${canStream ? 'video' : 'advice'}`);
    await closeSheets();
  });
  it('wraps a room name without spaces inside its tile and its Pages row', async () => {
    const long = await server.admin('POST', '/rooms', { name: 'Zahnaerztlichesbehandlungszimmerimobergeschoss' });
    try {
      await server.page(long.name, 'Doctor Needed');
      for (const [viewport, base] of [[TABLET, 'base'], [PHONE, 'phoneBase']]) {
        await wk.open(server[base], viewport);
        await wk.waitFor(`return document.querySelector('.tile[data-room-id="${long.id}"].paged')`);
        const overflows = (css) => wk.js(`return [...document.querySelectorAll(arguments[0])].filter((n) => n.getClientRects().length).flatMap((n) => {
          const range = document.createRange();
          range.selectNodeContents(n);
          const text = range.getBoundingClientRect();
          const box = (n.closest('.tile, .pitem') || n).getBoundingClientRect();
          return text.right <= Math.min(box.right, innerWidth) + 0.5 && text.left >= box.left - 0.5 ? [] : [n.className + ' ' + Math.round(text.right) + '>' + Math.round(box.right)];
        })`, css);
        assert.deepEqual(await overflows(`.tile[data-room-id="${long.id}"] .name`), [], `tile at ${viewport.width}`);
        await wk.tap('[data-action="pages"]');
        await wk.waitFor(`return document.querySelector('dialog[open] .pitem')`);
        assert.deepEqual(await overflows('dialog[open] .pitem .room'), [], `Pages row at ${viewport.width}`);
        await wk.shot(`${base}-long-name-pages`);
        await closeSheets();
      }
    } finally {
      await server.acknowledgeAll();
      await server.admin('DELETE', `/rooms/${long.id}`);
    }
  });
  /** In the page: who is on the way to a tile's page, as one line of text. */
  const wayOf = (tileCss) => `[...document.querySelectorAll('${tileCss} .way-text > span')].map((n) => n.textContent).join(' ')`;

  it('tells the raising screen who answered, shows who is on the way and an escalated page as urgent, and speaks', async () => {
    await server.createUser('WKO', '482913', 'Dr Okafor');
    const { token } = await server.call('POST', '/users/login', { body: { username: 'WKO', pin: '482913' } });
    const asOkafor = { body: { device_id: 'desk' }, headers: { 'X-BW-Session': token } };
    const tile = (name) => `.tile[data-room-id="${room[name]}"]`;
    await wk.open(server.base, { width: 1600, height: 900 });
    await wk.js(`window.__spoken = [];
      Object.defineProperty(window, 'SpeechSynthesisUtterance', { value: class { constructor(text) { this.text = text; } }, configurable: true });
      Object.defineProperty(window, 'speechSynthesis', { value: { speak: (u) => window.__spoken.push(u.text), getVoices: () => [{ name: 'Test', lang: 'en-US' }] }, configurable: true });`);
    await wk.tap('[data-action="settings"]');
    await wk.tap('dialog[open] input[name="speak"]');
    await wk.waitFor(`return document.querySelector('dialog[open] input[name="speak"]').checked && window.__spoken.length === 1`);
    await closeSheets();

    await wk.tap(tile('Op 3'));
    await wk.tap('dialog[open] .type-btn:nth-child(2)');
    await wk.waitFor(`return document.querySelector('${tile('Op 3')}.paged')`);
    const [id] = await server.openPageIds();
    await server.call('POST', `/pages/${id}/on-my-way`, asOkafor);
    await wk.waitFor(`return /^Dr Okafor on the way · 0:0\\d$/.test(${wayOf(tile('Op 3'))})`);

    // The server escalates a page older than its type's escalation time by itself (it checks every 5 s).
    const other = await server.page('Op 5', 'Patient Ready');
    const ready = (await server.call('GET', '/button-types')).find((bt) => bt.label === 'Patient Ready');
    await server.admin('PUT', `/button-types/${ready.id}`, { ...ready, escalate_after_minutes: 1 });
    try {
      await server.sql(`UPDATE pages SET created_at = strftime('%Y-%m-%dT%H:%M:%f+00:00', 'now', '-10 minutes') WHERE id = ${other.page_id}`);
      await wk.waitWithin(15000, `const t = document.querySelector('${tile('Op 5')}.paged.flash-fast'); return t && t.querySelector('.esc').checkVisibility()`);
    } finally {
      await server.admin('PUT', `/button-types/${ready.id}`, ready);
    }
    assert.deepEqual(await wk.js(`return ['.ls-room', '.ls-type-text'].map((c) => document.querySelector(c).textContent)`), ['Op 5', 'Escalated: Patient Ready']);
    assert.deepEqual(await wk.js('return window.__spoken'), ['New pages will be spoken', 'Patient Ready, Op 5', 'Escalated: Patient Ready, Op 5']);
    await wk.js(`for (const a of document.getAnimations()) { a.pause(); a.currentTime = 0; }`);
    await wk.shot('wall-on-the-way-and-escalated');

    await server.call('POST', `/pages/${id}/acknowledge`, asOkafor);
    const note = await wk.waitFor(`return document.querySelector('.ls-note').textContent`);
    assert.match(note, /^Op 3 · .+ — answered by Dr Okafor after 0:0\d$/);
    await server.relay({ event: 'ACK', page_id: other.page_id, timestamp: new Date().toISOString() });
    await wk.waitFor(`return !document.querySelector('.tile.paged')`);
    await wk.tap('[data-action="pages"]');
    const answers = await wk.waitFor(`const a = [...document.querySelectorAll('dialog[open] .aitem .answer')]; return a.length === 2 && a.map((n) => n.textContent.split(' · ')[0])`);
    assert.match(answers[0], /^acknowledged after 0:0\d$/);
    assert.match(answers[1], /^answered by Dr Okafor after 0:0\d$/);
    await closeSheets();
  });

  it('answers On my way from a phone row', async () => {
    const page = await server.page('Op 2', 'Doctor Needed');
    await wk.open(server.phoneBase, PHONE);
    await wk.tap(`.row[data-row-id="${room['Op 2']}"] .on-way`);
    await wk.waitFor(`return / on the way · 0:0\\d$/.test(${wayOf(`.tile[data-room-id="${room['Op 2']}"]`)})`);
    assert.deepEqual(await wk.js(inPage(coveredTargets), '.tile, .bottombar .btn'), []);
    await wk.shot('phone-row-on-the-way');
    assert.deepEqual(await server.openPageIds(), [page.page_id], 'still open until acknowledged');
  });

  it('pins the most urgent page in the wall strip, and puts a new page in the open sheet without covering its buttons', async () => {
    const WALL = { width: 1600, height: 900 };
    for (const [name, label] of [['Op 3', 'Doctor Needed'], ['Op 5', 'Urgent'], ['Op 1', 'Assistant Needed'], ['Op 2', 'Urgent'],
      ['Op 4', 'Patient Ready'], ['Op 6', 'Cleaning'], ['Front Desk', 'Checkout'], ['Consult 1', 'Doctor Needed']]) await server.page(name, label);
    await wk.open(server.base, WALL);
    await wk.waitFor(`return document.querySelectorAll('.tile.paged').length === 8`);
    assert.deepEqual(await wk.js(`return ['.ls-room', '.ls-type'].map((c) => document.querySelector(c).textContent)`), ['Op 5', 'Urgent']);
    await wk.js(`for (const a of document.getAnimations()) { a.pause(); a.currentTime = 0; }`);
    await wk.shot('wall-1600x900-lead-strip');

    await wk.tap('[data-action="pages"]');
    await wk.waitFor(`return document.querySelectorAll('dialog[open] .pitem').length === 8`);
    const before = await wk.js(inPage(tops), 'dialog[open] .pitem');
    await server.page('Sterilization', 'Urgent');
    await wk.waitFor(`return document.querySelector('dialog[open] .page-banner') && document.querySelectorAll('dialog[open] .pitem').length === 9`);
    const after = await wk.js(inPage(tops), 'dialog[open] .pitem');
    for (const [room, top] of Object.entries(before)) assert.ok(after[room] >= top, `${room} moved up from ${top} to ${after[room]}`);
    assert.deepEqual(await wk.js(inPage(coveredTargets), 'dialog[open] .pitem .btn, dialog[open] .sheet-head .btn'), []);
    await wk.shot('wall-banner-in-pages-sheet');
    await closeSheets();
  });
});
