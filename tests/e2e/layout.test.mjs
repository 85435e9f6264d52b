// A full practice (twelve rooms) with long names and notes: every tile keeps its name whole and its
// page label and status in view, and notes show whole lines only.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, FULL, PORTRAIT, PHONE } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

const LONG_NAME = 'Operatory Twelve East Wing Hygiene';
const LONG_NOTE = 'Latex and penicillin allergy; needs extra time; X-ray to be reviewed by the doctor before any further work. '.repeat(5).slice(0, 500);

/** Per tile: words of the name broken across lines, and the parts that lie outside the tile. */
function tileProblems() {
  const inside = (part, box) => {
    const r = part.getBoundingClientRect();
    return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
  };
  const brokenWords = (name) => {
    const text = name.firstChild;
    const broken = [];
    for (const m of (text ? text.data : '').matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(text, m.index);
      range.setEnd(text, m.index + m[0].length);
      if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) broken.push(m[0]);
    }
    return broken;
  };
  return [...document.querySelectorAll('.tile')].flatMap((tile) => {
    const box = tile.getBoundingClientRect();
    const name = tile.querySelector('.name');
    const parts = ['.name', '.alert', '.status', '.note'].map((sel) => tile.querySelector(sel)).filter((n) => n.checkVisibility());
    const label = tile.querySelector('.alert-label');
    return [
      ...brokenWords(name).map((w) => `${name.textContent}: "${w}" broken`),
      ...(label.checkVisibility() ? brokenWords(label).map((w) => `${name.textContent}: label word "${w}" broken`) : []),
      ...parts.filter((n) => !inside(n, box)).map((n) => `${name.textContent}: ${n.className} cut off`),
    ];
  });
}

/** Notes whose visible box is not a whole number of text lines (part of a hidden line shows). */
function partialNoteLines() {
  return [...document.querySelectorAll('.note')].filter((n) => n.checkVisibility()).flatMap((n) => {
    const lines = n.clientHeight / parseFloat(getComputedStyle(n).lineHeight);
    return Math.abs(lines - Math.round(lines)) > 0.1 ? [`${n.textContent.slice(0, 20)}…: ${lines.toFixed(2)} lines`] : [];
  });
}

describe('tile layout with a full practice', { timeout: SUITE_TIMEOUT }, () => {
  const { server, open } = useBellwick({ prepare: fillThePractice });

  async function fillThePractice() {
    for (const name of ['Op 7', 'Op 8', LONG_NAME]) await server.admin('POST', '/rooms', { name });
    const rooms = await server.rooms();
    assert.equal(rooms.length, 12);
    for (const r of rooms.slice(0, 3)) await server.call('PUT', `/rooms/${r.id}/status`, { body: { status: 'ready_for_doctor', sticky_note: LONG_NOTE } });
    await server.call('PUT', `/rooms/${await server.roomId(LONG_NAME)}/status`, { body: { status: 'patient_waiting', sticky_note: LONG_NOTE } });
    await server.page(LONG_NAME, 'Doctor Needed');
    await server.page('Op 1', 'Urgent');
    await server.page('Op 1', 'Assistant Needed');
    await server.page('Sterilization', 'Patient Ready');
    await server.call('POST', `/rooms/${await server.roomId('Op 2')}/snooze`, { body: { minutes: 10 } });
    await server.page('Op 2', 'Cleaning');
  }

  for (const [viewport, url] of [[FULL, 'base'], [PORTRAIT, 'base'], [{ width: 1280, height: 800 }, 'base'], [PHONE, 'phoneBase']]) {
    it(`keeps names whole and labels in view at ${viewport.width}x${viewport.height}`, async () => {
      const s = await open(server[url], { viewport });
      await s.page.waitForFunction(() => document.querySelectorAll('.tile.paged').length === 3);
      assert.deepEqual(await s.page.evaluate(tileProblems), []);
      assert.deepEqual(await s.page.evaluate(partialNoteLines), []);
      await s.assertClean();
    });
  }
});
