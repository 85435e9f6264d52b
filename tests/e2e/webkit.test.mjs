// The client in WebKit, the engine of iPads: every sheet usable, a page raised and acknowledged
// by tapping, the phone list, and labels repainted when they change.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT } from './screen.mjs';
import { useBellwick } from './fixture.mjs';
import { SHEETS, sheetReach } from './sheets.mjs';
import { WebKit, TABLET, PHONE } from './webkit.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const inPage = (fn) => `return (${fn})(...arguments)`;

describe('WebKit', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room } = useBellwick({ browser: false, reset: ['pages'] });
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
      await server.page(name, 'Doctor Needed');
      await wk.waitFor(`return document.querySelector('.tile[data-room-id="${id}"] .alert-label')?.textContent === 'Doctor Needed'`);
      await sleep(800);
      await server.page(name, 'Checkout');
      await wk.waitFor(`return document.querySelector('.tile[data-room-id="${id}"] .alert-label').textContent === 'Doctor Needed +1'`);
      await sleep(300);
      assert.ok(await painted(id), `${name}: "Doctor Needed +1" was painted`);
    }
  });
});
