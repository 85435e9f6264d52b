// Every sheet opens at a usable height with its main controls in reach and the focus on the sheet
// itself, on a tablet and on a phone; a browser too old for the client says so.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, PHONE } from './screen.mjs';
import { useBellwick } from './fixture.mjs';
import { SHEETS, sheetReach } from './sheets.mjs';

const TABLET = { width: 1180, height: 820 };

describe('sheets', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, open } = useBellwick({ prepare: pageTwoRooms });

  async function pageTwoRooms() {
    await server.page('Op 2', 'Doctor Needed');
    await server.page('Op 4', 'Urgent');
  }

  for (const [layout, viewport, base] of [['full', TABLET, 'base'], ['phone', PHONE, 'phoneBase']]) {
    it(`opens every sheet with its controls in reach at ${viewport.width}x${viewport.height}`, async () => {
      const s = await open(server[base], { viewport });
      await s.page.waitForFunction(() => document.querySelectorAll('.tile.paged').length === 2);
      for (const sheet of SHEETS.filter((x) => x[layout])) {
        await s.page.locator(sheet[layout].replace('ROOM', room['Op 2'])).first().click();
        await s.page.waitForSelector('dialog[open]');
        const reach = await s.page.evaluate(sheetReach, sheet.controls);
        assert.deepEqual(reach.missing, [], `${sheet.name}: ${JSON.stringify(reach)}`);
        assert.ok(reach.found > 1, `${sheet.name} shows its controls`);
        const focus = await s.page.evaluate(() => `${document.activeElement.tagName} outline ${getComputedStyle(document.activeElement).outlineStyle}`);
        assert.equal(focus, 'DIALOG outline none', `${sheet.name}: the sheet itself has focus, without a ring`);
        await s.page.keyboard.press('Tab');
        assert.equal(await s.page.evaluate(() => document.activeElement.matches('dialog[open] .btn:focus-visible')), true, `${sheet.name}: Tab reaches its buttons`);
        await s.closeSheets();
      }
      await s.assertClean();
    });
  }

  for (const [missing, remove] of [
    ['<dialog>', () => { delete window.HTMLDialogElement; }],
    ['Object.hasOwn', () => { delete Object.hasOwn; }],
  ]) {
    it(`tells a browser without ${missing} that it is too old`, async () => {
      const s = await open(server.base, { live: false, init: remove });
      const notice = s.page.locator('.unsupported');
      assert.match(await notice.innerText(), /too old for Bellwick.*Safari 15\.4 or later \(on an iPad: iPadOS 15\.4 or later\)/);
      assert.equal(await notice.isVisible(), true);
      assert.equal(await s.page.locator('.tile, .topbar').count(), 0);
      await s.assertClean();
    });
  }

  it('shows no such notice on a current browser', async () => {
    const s = await open(server.base);
    assert.equal(await s.page.locator('.unsupported').count(), 0);
  });
});
