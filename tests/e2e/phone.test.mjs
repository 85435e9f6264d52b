// The phone layout, served on the phone port and talking to the API on the base port.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT, PHONE } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

describe('phone layout', { timeout: SUITE_TIMEOUT }, () => {
  const { server, room, screens: { full, phone } } = useBellwick({
    prepare: async (bw) => assert.ok(await bw.server.phoneServes(), `bellwick-server serves no phone page on port ${bw.server.port + 1}`),
    screens: { full: {}, phone: { base: 'phoneBase', viewport: PHONE } },
    reset: ['sheets', 'pages'],
  });

  it('is served on the phone port and uses the API on the base port', async () => {
    const served = await (await fetch(`${server.phoneBase}/`)).text();
    assert.ok(served.includes(`<script>window.BW_LAYOUT='phone';window.BW_API_PORT=${server.port};</script>`));
    assert.equal(await phone.page.evaluate(() => document.documentElement.classList.contains('layout-phone')), true);
    assert.equal(await phone.page.locator('.tile').count(), Object.keys(room).length);
    const elsewhere = phone.requests.filter((u) => !u.startsWith(`${server.base}/`) && u !== `${server.phoneBase}/`);
    assert.deepEqual(elsewhere, []);
    assert.ok(phone.requests.includes(`${server.base}/rooms`));
    const deviceId = await phone.page.evaluate(() => JSON.parse(localStorage.getItem('bw.device_id')));
    assert.ok((await server.call('GET', '/devices')).some((d) => d.device_id === deviceId), 'registered over the base port');
  });

  it('raises, lists and acknowledges pages and sets status with one thumb', async () => {
    assert.equal(await phone.page.locator('[data-action="mute"]').textContent(), 'Sound off — tap to enable', 'the first tap also unlocks sound');
    const sheet = await phone.openRoom(room['Op 2']);
    await sheet.locator('.type-btn', { hasText: 'Doctor Needed' }).click();
    await full.waitTile(room['Op 2'], '.paged.flash-slow');
    await server.page('Op 5', 'Urgent');
    await phone.waitTile(room['Op 5'], '.paged.flash-fast');

    await phone.action('pages');
    assert.deepEqual(await phone.sheet().locator('.pitem .room').allInnerTexts(), ['Op 5', 'Op 2'], 'the Urgent page first');
    for (let n = 2; n > 0; n--) await phone.sheet().locator('.pitem').first().getByRole('button', { name: 'Acknowledge' }).click();
    await full.waitTile(room['Op 2'], ':not(.paged)');
    await full.waitTile(room['Op 5'], ':not(.paged)');
    await phone.closeSheets();

    await phone.openRoom(room['Op 6']);
    await phone.sheet().locator('[data-status="patient_waiting"]').click();
    await full.page.waitForFunction((id) => document.querySelector(`.tile[data-room-id="${id}"] .status`).textContent === 'Patient waiting', room['Op 6']);
  });

  it('fits a phone screen with thumb-sized targets (screenshot)', async () => {
    await server.page('Op 1', 'Patient Ready');
    await server.page('Op 3', 'Urgent');
    await server.call('PUT', `/rooms/${room['Op 2']}/status`, { body: { status: 'doctor_exam', sticky_note: 'Anaesthetic given 10:40' } });
    await server.call('POST', `/rooms/${room['Op 4']}/snooze`, { body: { minutes: 10 } });
    await phone.waitTile(room['Op 3'], '.paged');
    await phone.waitTile(room['Op 4'], '.snoozed');
    assert.equal(await phone.page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
    assert.deepEqual(await phone.smallTargets(), []);
    await phone.shot('phone-390x844');
    await phone.openRoom(room['Op 3']);
    assert.deepEqual(await phone.smallTargets(), []);
  });
});
