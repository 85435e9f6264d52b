// Interruptions that never take a tap: the new-page banner has a place of its own (it covers no row,
// tile or button and moves none), a screen is not told of its own pages, the phone list holds its
// order under a finger, and the count of further pages is a badge of its own.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, PHONE } from './screen.mjs';
import { useBellwick } from './fixture.mjs';
import { coveredTargets, tops } from './sheets.mjs';

const TABLET = { width: 1180, height: 820 };

describe('interruptions', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, open } = useBellwick({ checkScreens: true, reset: ['pages', 'snoozes'] });

  const scrollListToEnd = (s) => s.page.evaluate(() => { const list = document.querySelector('.rooms'); list.scrollTop = list.scrollHeight; });

  it('docks the phone banner below the list: no row moves or lies under it, and a tap on the last room opens that room', async () => {
    const s = await open(server.phoneBase, { viewport: PHONE });
    await server.page('Op 1', 'Patient Ready');
    await s.waitTile(room['Op 1'], '.paged');
    await scrollListToEnd(s);
    const before = await s.page.evaluate(tops, '.tile');
    const page = await server.page('Op 1', 'Cleaning');
    const banner = s.page.locator('.page-banner');
    await banner.waitFor();
    assert.match(await banner.innerText(), /^Op 1\s+Cleaning\s+Tap to see\s+On my way\s+Acknowledge$/);
    assert.deepEqual(await s.page.evaluate(tops, '.tile'), before, 'no row moved');
    assert.deepEqual(await s.page.evaluate(coveredTargets, '.tile, .bottombar .btn'), []);
    assert.deepEqual(await s.smallTargets(), []);
    await s.shot('phone-banner-docked');

    await s.tile(room.Sterilization).click();
    await s.page.waitForSelector('dialog.room-sheet[open]');
    assert.equal(await s.sheet().locator('h2').innerText(), 'Sterilization', 'the tapped room, not the announced one');
    const inSheet = s.sheet().locator('.page-banner');
    await inSheet.waitFor();
    assert.deepEqual(await s.page.evaluate(coveredTargets, 'dialog[open] .btn, dialog[open] .type-btn'), []);
    await s.shot('phone-banner-in-sheet');
    await inSheet.getByRole('button', { name: 'Acknowledge' }).click();
    await inSheet.waitFor({ state: 'detached' });
    assert.ok(!(await server.openPageIds()).includes(page.page_id), 'the banner acknowledged its page');
    assert.equal(await s.sheet().locator('h2').innerText(), 'Sterilization');
    await s.closeSheets();
  });

  it('puts the banner in the slot of an open sheet on a tablet: no Acknowledge button moves or lies under it', async () => {
    const s = await open(server.base, { viewport: TABLET });
    for (const name of ['Op 2', 'Op 3', 'Op 4', 'Op 5', 'Op 6', 'Consult 1', 'Front Desk']) await server.page(name, 'Checkout');
    await s.page.waitForFunction(() => document.querySelectorAll('.tile.paged').length === 7);
    await s.action('pages');
    await s.sheet().locator('.pitem').nth(6).waitFor();
    const before = await s.page.evaluate(tops, 'dialog[open] .pitem');
    const page = await server.page('Sterilization', 'Urgent');
    const banner = s.sheet().locator('.page-banner');
    await banner.waitFor();
    await s.sheet().locator('.pitem').nth(7).waitFor();
    const after = await s.page.evaluate(tops, 'dialog[open] .pitem');
    // The new Urgent page heads the list; every row that was there stays where it was or below.
    for (const [name, top] of Object.entries(before)) assert.ok(after[name] >= top, `${name} moved up from ${top} to ${after[name]}`);
    assert.deepEqual(await s.page.evaluate(coveredTargets, 'dialog[open] .pitem .btn, dialog[open] .sheet-head .btn'), []);
    assert.deepEqual(await s.smallTargets(), []);
    await s.shot('tablet-banner-in-pages-sheet');
    await banner.getByRole('button', { name: 'Acknowledge' }).press('Enter');
    await banner.waitFor({ state: 'detached' });
    assert.ok(!(await server.openPageIds()).includes(page.page_id));
    await s.closeSheets();
  });

  it('does not announce a page to the screen that raised it, but does to the others', async () => {
    const mine = await open(server.phoneBase, { viewport: PHONE });
    const other = await open(server.phoneBase, { viewport: PHONE });
    for (const s of [mine, other]) await scrollListToEnd(s);
    const sheet = await mine.openRoom(room.Sterilization);
    await sheet.locator('.type-btn', { hasText: 'Doctor Needed' }).click();
    await mine.page.waitForSelector('dialog[open]', { state: 'detached' });
    await other.page.locator('.page-banner', { hasText: 'Sterilization' }).waitFor();
    await mine.waitTile(room.Sterilization, '.paged');
    await scrollListToEnd(mine);
    await mine.page.waitForTimeout(500);
    assert.equal(await mine.page.locator('.page-banner').count(), 0, 'its own page');
    await mine.action('pages');
    await mine.sheet().locator('.pitem', { hasText: 'Sterilization' }).waitFor();
    assert.equal(await mine.sheet().locator('.page-banner').count(), 0, 'nor in its Pages list');
    await mine.closeSheets();

    await mine.action('page-all');
    await mine.sheet().locator('.type-btn', { hasText: 'Cleaning' }).click();
    await mine.sheet().locator('[data-action="confirm-page-all"]').click();
    await other.page.locator('.page-banner', { hasText: /All \d+ rooms/ }).waitFor();
    await mine.page.waitForTimeout(500);
    assert.equal(await mine.page.locator('.page-banner').count(), 0, 'its own page-all');
  });

  it('holds the phone list order while a finger is down and a moment after', async () => {
    const s = await open(server.phoneBase, { viewport: PHONE });
    const names = () => s.page.locator('.tile .name').allInnerTexts();
    const before = await names();
    const box = await s.tile(room['Op 3']).boundingBox();
    await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await s.page.mouse.down();
    await server.page('Front Desk', 'Urgent');
    await s.waitTile(room['Front Desk'], '.paged');
    assert.deepEqual(await names(), before, 'no reorder under the finger');
    await s.page.mouse.up();
    await s.page.waitForSelector('dialog.room-sheet[open]');
    assert.equal(await s.sheet().locator('h2').innerText(), 'Op 3', 'the tap opened the room it was aimed at');
    assert.deepEqual(await names(), before, 'still held just after the tap');
    await s.page.waitForFunction(() => document.querySelector('.tile .name').textContent === 'Front Desk');
    await s.closeSheets();
  });

  for (const [viewport, base] of [[TABLET, 'base'], [PHONE, 'phoneBase']]) {
    it(`shows further pages as a badge of their own beside a long label at ${viewport.width}x${viewport.height}`, async () => {
      const long = await server.admin('POST', '/button-types', {
        label: `Assistant needed in the room for suction and mixing of impression material (${base})`, color: '#3F51B5', icon: 'person', flash_speed: 'solid', sound_file: '',
      });
      {
        const s = await open(server[base], { viewport });
        await server.page('Op 2', long.label);
        await server.page('Op 2', 'Cleaning');
        await server.page('Op 2', 'Checkout');
        const more = s.tile(room['Op 2']).locator('.more');
        await s.page.waitForFunction((id) => document.querySelector(`.tile[data-room-id="${id}"] .more`)?.textContent === '+2', room['Op 2']);
        const fit = await more.evaluate((n) => {
          const r = n.getBoundingClientRect();
          const t = n.closest('.tile').getBoundingClientRect();
          const label = n.parentElement.querySelector('.alert-label');
          return { inside: r.left >= t.left && r.right <= t.right && r.top >= t.top && r.bottom <= t.bottom, outsideClamp: !label.contains(n), clamped: label.scrollHeight > label.clientHeight + 1 };
        });
        assert.deepEqual(fit, { inside: true, outsideClamp: true, clamped: true });
        assert.equal(await more.getAttribute('title'), '2 further pages');
        await s.shot(`more-badge-${viewport.width}x${viewport.height}`);
      }
    });
  }
});
