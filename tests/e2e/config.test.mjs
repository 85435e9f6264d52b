// Screens follow the administrator's changes to rooms and alert types, the schedule bridge's
// notes and device-to-device messages as they happen.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

const tileIds = (screen) => screen.page.locator('.tile').evaluateAll((tiles) => tiles.map((t) => Number(t.dataset.roomId)));

describe('live configuration', { timeout: SUITE_TIMEOUT }, () => {
  const { server, open, screens: { s } } = useBellwick({ screens: { s: {} } });

  it('adds, renames and removes rooms and alert types as the administrator changes them', async () => {
    const before = await tileIds(s);
    const room = await server.admin('POST', '/rooms', { name: 'Op 7', description: 'Operatory 7', color: '#8E24AA' });
    await s.waitTile(room.id, '');
    assert.deepEqual(await tileIds(s), [...before, room.id]);
    assert.equal(await s.tile(room.id).evaluate((t) => getComputedStyle(t).backgroundColor), 'rgb(142, 36, 170)');
    await server.admin('PUT', `/rooms/${room.id}`, { name: 'Surgery', description: '', color: '#8E24AA' });
    await s.page.waitForFunction((id) => document.querySelector(`.tile[data-room-id="${id}"] .name`).textContent === 'Surgery', room.id);

    const sheet = await s.openRoom(room.id);
    assert.equal(await sheet.locator('h2').innerText(), 'Surgery');
    const xray = await server.admin('POST', '/button-types', { label: 'X-ray ready', color: '#795548', icon: 'warning', flash_speed: 'fast' });
    await sheet.locator(`.type-btn[data-type-id="${xray.id}"]`, { hasText: 'X-ray ready' }).click();
    await s.waitTile(room.id, '.paged.flash-fast');
    await server.admin('PUT', `/button-types/${xray.id}`, { label: 'X-ray taken', color: '#795548', icon: 'warning', flash_speed: 'slow' });
    await s.openRoom(room.id);
    await s.sheet().locator(`.type-btn[data-type-id="${xray.id}"]`, { hasText: 'X-ray taken' }).waitFor();

    await server.admin('DELETE', `/rooms/${room.id}`);
    await s.page.waitForSelector('dialog.room-sheet', { state: 'detached' });
    await s.page.waitForSelector(`.tile[data-room-id="${room.id}"]`, { state: 'detached' });
    assert.deepEqual(await tileIds(s), before);
    await s.action('pages');
    const item = s.sheet().locator('.pitem');
    assert.match(await item.innerText(), /Surgery \(removed\)\s+X-ray ready/);
    await item.getByRole('button', { name: 'Acknowledge' }).click();
    await item.waitFor({ state: 'detached' });
    await s.closeSheets();

    const other = await server.admin('POST', '/button-types', { label: 'Lab case', color: '#3949AB', icon: 'nonexistent_icon', flash_speed: 'solid' });
    await server.admin('DELETE', `/button-types/${other.id}`);
    const sheet2 = await s.openRoom(before[0]);
    assert.equal(await sheet2.locator('.type-btn', { hasText: 'Lab case' }).count(), 0);
    assert.equal(await sheet2.locator('.type-btn', { hasText: 'X-ray taken' }).count(), 1);
    await s.closeSheets();
  });

  it('shows the note and status that the schedule bridge sets', async () => {
    const id = await server.roomId('Op 2');
    await server.relay({ event: 'ROOM_UPDATE', room_id: id, room_name: 'Op 2', sticky_note: '10:30 J. Smith — crown seat', status: 'patient_seated' });
    await s.page.waitForFunction((rid) => document.querySelector(`.tile[data-room-id="${rid}"] .note`).textContent === '10:30 J. Smith — crown seat', id);
    assert.equal(await s.tile(id).locator('.status').innerText(), 'Patient seated');
  });

  it('receives device-to-device messages once, with the sender named', async () => {
    const deviceId = await s.page.evaluate(() => JSON.parse(localStorage.getItem('bw.device_id')));
    const peer = await open(server.base);
    await peer.page.evaluate(([to]) => new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://${location.host}/ws`);
      ws.onerror = reject;
      ws.onopen = () => {
        ws.send(JSON.stringify({ event: 'REGISTER', device_id: 'front-desk-pc', device_name: 'Front desk PC', room_name: 'Front Desk' }));
        ws.send(JSON.stringify({ event: 'CHAT_MESSAGE', content: 'Patient for Op 2 has arrived', to_device_id: to }));
      };
      ws.onmessage = (e) => { if (JSON.parse(e.data).event === 'CHAT_MESSAGE') { ws.close(); resolve(); } };
    }), [deviceId]);
    await s.page.waitForSelector('[data-action="chat"] .count:not([hidden])');
    assert.equal(await s.page.locator('[data-action="chat"] .count').innerText(), '1');
    await s.action('chat');
    const msg = s.sheet().locator('.msg.direct', { hasText: 'Patient for Op 2 has arrived' });
    assert.equal(await msg.count(), 1);
    assert.match(await msg.locator('.who').innerText(), /^Front desk PC → you · /);
    await s.closeSheets();
  });
});
