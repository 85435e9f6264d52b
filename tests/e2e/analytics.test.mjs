// The analytics view drawn from GET /analytics/summary over seeded page history.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

const HOUR = 3600 * 1000;
const DAY = 24 * HOUR;
const stamp = (ms) => `${new Date(ms).toISOString().slice(0, 19)}+00:00`;

describe('analytics view', { timeout: SUITE_TIMEOUT }, () => {
  let summary;
  const { server, open } = useBellwick({ prepare: seedHistory });

  async function seedHistory() {
    const op1 = await server.roomId('Op 1');
    const op2 = await server.roomId('Op 2');
    const desk = await server.roomId('Front Desk');
    const urgent = await server.buttonTypeId('Urgent');
    const ready = await server.buttonTypeId('Patient Ready');
    const now = Date.now();
    const rows = [];
    const add = (room, type, at, answerSecs) => rows.push(`(${room}, ${type}, '${stamp(at)}', 1, '${stamp(at + answerSecs * 1000)}')`);
    for (let d = 1; d <= 12; d++) add(op1, urgent, now - d * DAY - 2 * HOUR, 300);
    for (let d = 0; d < 13; d += 2) for (let k = 0; k < 1 + (d % 3); k++) add(op2, ready, now - d * DAY - k * HOUR - 60000, 40);
    for (let k = 0; k < 4; k++) add(desk, ready, now - 7 * DAY - k * 60000, 20);
    await server.sql(`INSERT INTO pages (room_id, button_type_id, created_at, acknowledged, acknowledged_at) VALUES ${rows.join(', ')}`);
    summary = await server.call('GET', '/analytics/summary');
  }

  it('shows the figures, insights and slow rooms of the summary', async () => {
    const s = await open(server.base, { viewport: { width: 1280, height: 1700 } });
    await s.action('analytics');
    const view = s.sheet();
    await view.locator('.kpi').first().waitFor();
    const kpis = Object.fromEntries((await view.locator('.kpi').allInnerTexts()).map((t) => t.split('\n').reverse()));
    assert.equal(kpis['Pages today'], String(summary.today));
    assert.equal(kpis['Last 7 days'], String(summary.this_week));
    assert.ok(summary.bottlenecks.some((b) => b.name === 'Op 1'), 'seeded a slow room');
    assert.deepEqual(await view.locator('.insights li').allInnerTexts(), summary.insights);
    assert.ok(summary.insights.includes('Op 1 averages 5m response — consider extra staffing'));
    const slow = await view.locator('table.slow tr').allInnerTexts();
    assert.deepEqual(slow.slice(1).map((r) => r.split('\t')), summary.bottlenecks.map((b) => [b.name, '5 min', String(b.total)]));

    const chart = (title) => view.locator('figure.chart', { hasText: title }).locator('svg');
    const heights = (title) => chart(title).locator('rect').evaluateAll((rects) => rects.map((r) => Number(r.getAttribute('height'))));
    const byHour = await heights('Pages by hour');
    assert.equal(byHour.length, 24);
    const counts = Array(24).fill(0);
    for (const { hour, count } of summary.by_hour) counts[hour] = count;
    const peak = Math.max(...counts);
    counts.forEach((c, hour) => assert.ok(Math.abs(byHour[hour] / Math.max(...byHour) - c / peak) < 0.02, `hour ${hour}`));
    assert.equal(byHour.indexOf(Math.max(...byHour)), summary.peak_hour.hour);
    assert.equal((await heights('Pages by weekday')).length, 7);
    assert.equal(await chart('Weekday × hour').locator('rect').count(), 7 * 24);
    const trend = await chart('Last 14 days').locator('circle').count();
    assert.ok(trend >= 14 && trend <= 15, `${trend} days in the trend`);
    const perRoom = await chart('Pages per room').locator('text:not(.val)').allTextContents();
    assert.deepEqual(perRoom, summary.pages_per_room.map((r) => r.name));
    await view.screenshot({ path: s.shotPath('analytics') });
    await s.assertClean();
  });
});
