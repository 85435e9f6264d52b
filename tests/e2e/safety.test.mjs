// The page runs nothing but its own script, shows whatever users typed as text, and uses
// colours only in the #RRGGBB form.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { SUITE_TIMEOUT } from './screen.mjs';
import { useBellwick } from './fixture.mjs';
import { expectedHashes, pinnedHashes } from './csp-hashes.mjs';
import { PAGE_FILE } from './paths.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const NEUTRAL = 'rgb(96, 125, 139)';

describe('safety', { timeout: SUITE_TIMEOUT }, () => {
  const { server, open } = useBellwick();

  it('pins exactly its own inline script and style in a strict policy', () => {
    const html = readFileSync(PAGE_FILE, 'utf8');
    const pinned = pinnedHashes(html);
    const want = expectedHashes(html);
    const hint = 'after editing webclient/index.html run: node tests/e2e/csp-hashes.mjs --write';
    assert.equal(pinned.script, want.script, hint);
    assert.equal(pinned.style, want.style, hint);
    assert.match(pinned.policy, /^default-src 'none';/);
    assert.match(pinned.policy, /require-trusted-types-for 'script'; trusted-types 'none'/);
    assert.doesNotMatch(pinned.policy, /unsafe-|\*/);
  });

  it('receives the server configuration as inert text and runs no other script', async () => {
    const served = await (await fetch(`${server.base}/`)).text();
    assert.match(served, /<!--bw-config[^>]*[\s\S]*<script>window\.BW_LAYOUT='full';<\/script><\/head>-->/);
    const s = await open(server.base);
    assert.equal(await s.page.evaluate(() => document.documentElement.classList.contains('layout-full')), true);
    assert.equal(await s.page.evaluate(() => 'BW_LAYOUT' in window), false);
    await assert.rejects(s.page.addScriptTag({ content: 'window.injected = 1' }));
    const html = await s.page.evaluate(() => {
      try { document.body.appendChild(document.createElement('div')).innerHTML = '<b>x</b>'; return 'allowed'; } catch (e) { return e.name; }
    });
    assert.equal(html, 'TypeError', 'Trusted Types refuse HTML strings');
    const connect = await s.page.evaluate(async () => {
      try { await fetch('http://127.0.0.2:9/'); return 'allowed'; } catch { return 'blocked'; }
    });
    assert.equal(connect, 'blocked');
    s.problems.length = 0;
    await s.page.evaluate(() => { window.__violations.length = 0; });
    await s.page.reload();
    await s.live();
    await s.assertClean();
  });

  it('shows names, notes and labels from users as text', async () => {
    const room = await server.admin('POST', '/rooms', { name: HOSTILE, description: '<b>desc</b>', color: 'red;background:url(//x)' });
    const bt = await server.admin('POST', '/button-types', { label: `<b>${HOSTILE}</b>`, color: '#12345G', icon: '"><svg onload=alert(2)>', flash_speed: '<blink>' });
    const s = await open(server.base);
    try {
      await server.call('PUT', `/rooms/${room.id}/note`, { query: { note: `<script>alert(3)</script>${HOSTILE}` } });
      await s.page.waitForFunction((id) => document.querySelector(`.tile[data-room-id="${id}"] .note`).textContent.startsWith('<script>'), room.id);
      assert.equal(await s.tile(room.id).evaluate((t) => getComputedStyle(t).backgroundColor), NEUTRAL, 'the room colour');
      await server.call('POST', '/pages', { body: { room_id: room.id, button_type_id: bt.id } });
      await s.waitTile(room.id, '.paged.flash-solid');

      const tile = s.tile(room.id);
      assert.equal(await tile.locator('.name').textContent(), HOSTILE);
      assert.equal(await tile.locator('.alert-label').textContent(), `<b>${HOSTILE}</b>`);
      assert.equal(await tile.locator('.note').textContent(), `<script>alert(3)</script>${HOSTILE}`);
      assert.equal(await tile.evaluate((t) => getComputedStyle(t).backgroundColor), NEUTRAL, 'the page colour of the paged tile');
      assert.deepEqual(await s.page.evaluate(() => [document.querySelector('.ls-room').textContent, document.querySelector('.ls-type').textContent]),
        [HOSTILE, `<b>${HOSTILE}</b>`], 'the lead strip');

      const sheet = await s.openRoom(room.id);
      const button = sheet.locator(`.type-btn[data-type-id="${bt.id}"]`);
      assert.equal(await button.innerText(), `<b>${HOSTILE}</b>`);
      assert.equal(await button.evaluate((b) => getComputedStyle(b).backgroundColor), NEUTRAL);
      assert.equal(await sheet.locator('.pitem .room').innerText(), HOSTILE);
      await s.closeSheets();

      await s.action('settings');
      await server.call('POST', '/pages', { body: { room_id: room.id, button_type_id: bt.id } });
      const banner = s.sheet().locator('.page-banner');
      await banner.waitFor();
      assert.deepEqual([await banner.locator('.pb-room').textContent(), await banner.locator('.pb-type').textContent()], [HOSTILE, `<b>${HOSTILE}</b>`], 'the banner');
      await s.sheet().getByLabel('Screen name').fill(HOSTILE);
      await s.sheet().getByRole('button', { name: 'Save', exact: true }).click();
      await s.sheet().locator('li', { hasText: HOSTILE }).waitFor();
      await s.closeSheets();

      const markup = await s.page.evaluate(() => ({
        img: document.querySelectorAll('main img, dialog img').length,
        scripts: document.scripts.length,
        handlers: [...document.querySelectorAll('*')].filter((n) => [...n.attributes].some((a) => a.name.startsWith('on'))).length,
      }));
      assert.deepEqual(markup, { img: 0, scripts: 1, handlers: 0 });
      await s.assertClean();
    } finally {
      await server.acknowledgeAll();
      await server.admin('DELETE', `/rooms/${room.id}`);
    }
  });

  it('uses a colour only when it is #RRGGBB', async () => {
    const id = await server.roomId('Op 1');
    const s = await open(server.base);
    try {
      for (const [color, shown] of [
        ['#00897B', 'rgb(0, 137, 123)'], ['#abcdef', 'rgb(171, 205, 239)'], ['#FFF', NEUTRAL], ['blue', NEUTRAL],
        ['#1565C0; background: red', NEUTRAL], ['#1565C0 ', NEUTRAL], ['rgb(1,2,3)', NEUTRAL], ['', NEUTRAL], ['#00897B', 'rgb(0, 137, 123)'],
      ]) {
        await server.admin('PUT', `/rooms/${id}`, { name: 'Op 1', description: 'Operatory 1', color });
        await s.page.waitForFunction(([rid, want]) => getComputedStyle(document.querySelector(`.tile[data-room-id="${rid}"]`)).backgroundColor === want, [id, shown]);
      }
      await s.assertClean();
    } finally {
      await server.admin('PUT', `/rooms/${id}`, { name: 'Op 1', description: 'Operatory 1', color: '#1565C0' });
    }
  });
});
