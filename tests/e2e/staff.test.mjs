// Staff sign-in, sign-out and chat between signed-in screens.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SUITE_TIMEOUT } from './screen.mjs';
import { useBellwick } from './fixture.mjs';

const PIN = '482913';

async function submitSignIn(screen, username, pin) {
  await screen.action('settings');
  const sheet = screen.sheet();
  await sheet.locator('input[name="username"]').fill(username);
  await sheet.locator('input[name="pin"]').fill(pin);
  await sheet.getByRole('button', { name: 'Sign in', exact: true }).click();
  return sheet;
}

async function signIn(screen, username, shown) {
  await submitSignIn(screen, username, PIN);
  await screen.page.waitForFunction((name) => document.querySelector('.btn.user .label').textContent === name, shown);
  await screen.closeSheets();
}

const messages = (screen) => screen.sheet().locator('.msg').allInnerTexts();
const session = (screen) => screen.page.evaluate(() => JSON.parse(localStorage.getItem('bw.session')));

describe('staff sign-in and chat', { timeout: SUITE_TIMEOUT }, () => {
  const users = {};
  const { server, open } = useBellwick({ prepare: createUsers });

  async function createUsers() {
    for (const [name, shown] of [['AAA', 'Alice'], ['BBB', 'Bob'], ['CCC', 'Carol'], ['DDD', ''], ['LCK', 'Locked']]) {
      users[name] = await server.createUser(name, PIN, shown);
    }
  }

  it('shows the refusals in the words of the server', async () => {
    const s = await open(server.base);
    for (let i = 0; i < 5; i++) await server.request('POST', '/users/login', { body: { username: 'LCK', pin: '000000' } });
    for (const [username, pin, expected] of [
      ['', '', /^username and pin required$/],
      ['aaa', '111111', /^Invalid username or PIN$/],
      ['ZZZ', PIN, /^Invalid username or PIN$/],
      ['LCK', PIN, /^Too many attempts\. Try again in ([1-9]|[1-5]\d|60)s\.$/],
    ]) {
      const sheet = await submitSignIn(s, username, pin);
      await sheet.locator('.form-error').filter({ hasText: /\S/ }).waitFor();
      assert.match(await sheet.locator('.form-error').innerText(), expected, `${username}/${pin}`);
      assert.equal(await session(s), null);
      await s.closeSheets();
    }
    await s.assertClean();
  });

  it('signs in, registers with the token and signs out again', async () => {
    const s = await open(server.base);
    await signIn(s, 'aaa', 'Alice');
    const { token, username } = await session(s);
    assert.equal(username, 'AAA');
    const deviceId = await s.page.evaluate(() => JSON.parse(localStorage.getItem('bw.device_id')));
    const device = async () => (await server.call('GET', '/devices')).find((d) => d.device_id === deviceId);
    await s.page.waitForFunction(async (id) => (await (await fetch('/devices')).json()).some((d) => d.device_id === id && d.user_name === 'Alice'), deviceId);
    assert.equal((await device()).user_id, users.AAA.id);
    const history = () => server.request('GET', '/chat/history', { headers: { 'X-BW-Session': token } });
    assert.equal((await history()).status, 200);

    await s.action('settings');
    await s.sheet().getByRole('button', { name: 'Sign out' }).click();
    await s.page.waitForFunction(() => document.querySelector('.btn.user .label').textContent === 'Sign in');
    assert.equal(await session(s), null);
    await s.page.waitForFunction(async (id) => (await (await fetch('/devices')).json()).some((d) => d.device_id === id && d.user_id === 0), deviceId);
    assert.equal((await history()).status, 401);
    await s.assertClean();
  });

  it('two signed-in users chat directly while a third does not see it', async () => {
    const [alice, bob, carol] = await Promise.all([0, 1, 2].map(() => open(server.base)));
    await signIn(alice, 'AAA', 'Alice');
    await signIn(bob, 'BBB', 'Bob');
    await signIn(carol, 'CCC', 'Carol');

    await alice.action('chat');
    await alice.sheet().getByLabel('Send to').selectOption({ label: 'Bob (BBB)' });
    const secret = 'Lunch at one? <img src=x onerror=alert(1)>';
    await alice.sheet().getByLabel('Message').fill(secret);
    await alice.sheet().getByRole('button', { name: 'Send', exact: true }).click();
    await alice.sheet().locator('.msg.mine.direct', { hasText: secret }).waitFor();

    await bob.page.waitForSelector('[data-action="chat"] .count:not([hidden])');
    assert.equal(await bob.page.locator('[data-action="chat"] .count').innerText(), '1');
    await bob.action('chat');
    const got = bob.sheet().locator('.msg.direct', { hasText: secret });
    await got.waitFor();
    assert.match(await got.locator('.who').innerText(), /^Alice → you · \d{1,2}:\d{2}/);
    assert.equal(await bob.page.locator('[data-action="chat"] .count').isVisible(), false);

    // A reply goes back to the sender of the direct message unless someone picks another recipient.
    assert.equal(await bob.sheet().getByLabel('Send to').locator('option:checked').innerText(), 'Alice (AAA)');
    await bob.sheet().getByLabel('Message').fill('Yes, one works');
    await bob.sheet().getByLabel('Message').press('Enter');
    await bob.sheet().locator('.msg.mine.direct', { hasText: 'Yes, one works' }).waitFor();
    await alice.sheet().locator('.msg.direct', { hasText: 'Yes, one works' }).waitFor();
    await bob.sheet().getByLabel('Send to').selectOption({ label: 'Everyone' });
    await bob.sheet().getByLabel('Message').fill('Room 3 is free now');
    await bob.sheet().getByLabel('Message').press('Enter');
    for (const s of [alice, bob]) await s.sheet().locator('.msg', { hasText: 'Room 3 is free now' }).waitFor();
    assert.equal(await bob.sheet().getByLabel('Send to').locator('option:checked').innerText(), 'Everyone', 'a choice holds');
    await carol.page.waitForSelector('[data-action="chat"] .count:not([hidden])');
    await carol.action('chat');
    await carol.sheet().locator('.msg', { hasText: 'Room 3 is free now' }).waitFor();
    assert.deepEqual((await messages(carol)).filter((t) => t.includes('Lunch') || t.includes('one works')), []);

    for (const s of [carol, alice]) {
      await s.page.reload();
      await s.live();
      await s.action('chat');
      await s.sheet().locator('.msg', { hasText: 'Room 3 is free now' }).waitFor();
    }
    assert.deepEqual((await messages(carol)).filter((t) => t.includes('Lunch') || t.includes('one works')), []);
    const seen = await messages(alice);
    assert.equal(seen.filter((t) => t.includes(secret)).length, 1);
    assert.equal(seen.filter((t) => t.includes('Room 3 is free now')).length, 1);
    for (const s of [alice, bob, carol]) await s.assertClean();
  });

  it('names a recipient whose display name is the user name once, and replies to a direct message by default after a reload', async () => {
    const cat = await server.createUser('CAT', PIN, 'CAT');
    const alice = await open(server.base);
    await signIn(alice, 'AAA', 'Alice');
    await alice.action('chat');
    const to = alice.sheet().getByLabel('Send to');
    await to.locator('option', { hasText: 'CAT' }).waitFor({ state: 'attached' });
    const labels = await to.locator('option').allInnerTexts();
    assert.ok(labels.includes('CAT'), JSON.stringify(labels));
    assert.ok(!labels.some((l) => l.includes('CAT (CAT)')));
    assert.ok(labels.includes('Bob (BBB)'));
    const token = (await server.call('POST', '/users/login', { body: { username: 'CAT', pin: PIN } })).token;
    await server.call('POST', '/chat/send', { body: { message: 'Patient in 2 asks for you', recipient_user_id: users.AAA.id }, headers: { 'X-BW-Session': token } });
    await alice.sheet().locator('.msg.direct', { hasText: 'Patient in 2 asks for you' }).waitFor();
    await alice.page.waitForFunction((id) => document.querySelector('dialog[open] select').value === String(id), cat.id);
    await alice.page.reload();
    await alice.live();
    await alice.action('chat');
    await alice.sheet().locator('.msg', { hasText: 'Patient in 2 asks for you' }).waitFor();
    await alice.page.waitForFunction((id) => document.querySelector('dialog[open] select').value === String(id), cat.id);
    await alice.assertClean();
  });

  it('answers a direct message from a screen nobody signed in to on that screen only', async () => {
    const [alice, carol, desk] = await Promise.all([0, 1, 2].map(() => open(server.base)));
    await signIn(alice, 'AAA', 'Alice');
    await signIn(carol, 'CCC', 'Carol');
    const aliceDevice = await alice.page.evaluate(() => JSON.parse(localStorage.getItem('bw.device_id')));
    // A front-desk program on its own socket: it registers, writes to Alice's screen and keeps what comes back.
    await desk.page.evaluate((to) => new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://${location.host}/ws`);
      window.deskChat = [];
      ws.onerror = reject;
      ws.onopen = () => {
        ws.send(JSON.stringify({ event: 'REGISTER', device_id: 'front-desk-pc', device_name: 'Front desk PC', room_name: 'Front Desk' }));
        ws.send(JSON.stringify({ event: 'CHAT_MESSAGE', content: 'Mrs Lee is asking for you', to_device_id: to }));
      };
      ws.onmessage = (e) => {
        const m = JSON.parse(e.data);
        if (m.event === 'CHAT_MESSAGE') { window.deskChat.push(m); resolve(); }
      };
    }), aliceDevice);

    await alice.action('chat');
    await alice.sheet().locator('.msg.direct', { hasText: 'Mrs Lee is asking for you' }).waitFor();
    const to = alice.sheet().getByLabel('Send to');
    await alice.page.waitForFunction(() => document.querySelector('dialog[open] select').value === 'device:front-desk-pc');
    assert.equal(await to.locator('option:checked').innerText(), 'Front desk PC (screen)');
    await alice.shot('chat-reply-to-a-screen');
    await alice.sheet().getByLabel('Message').fill('Tell her five minutes');
    await alice.sheet().getByLabel('Message').press('Enter');
    await alice.sheet().locator('.msg.mine.direct', { hasText: 'Tell her five minutes' }).waitFor();
    await desk.page.waitForFunction(() => window.deskChat.some((m) => m.content === 'Tell her five minutes'));
    const reply = await desk.page.evaluate(() => window.deskChat.find((m) => m.content === 'Tell her five minutes'));
    assert.deepEqual([reply.from_device_id, reply.from_name, reply.to_device_id], [aliceDevice, 'Alice', 'front-desk-pc']);

    await carol.action('chat');
    await carol.sheet().getByLabel('Message').waitFor();
    assert.deepEqual((await messages(carol)).filter((t) => t.includes('Mrs Lee') || t.includes('five minutes')), []);
    for (const s of [alice, carol]) await s.assertClean();
  });

  it('after a reconnect shows the messages it missed as unread', async () => {
    const bob = await open(server.base);
    await signIn(bob, 'BBB', 'Bob');
    const { token } = await server.call('POST', '/users/login', { body: { username: 'AAA', pin: PIN } });
    await server.relay({ event: 'FORCE_DISCONNECT', reason: 'Maintenance' });
    await bob.page.waitForSelector('.forced-overlay:not([hidden])');
    await server.call('POST', '/chat/send', { body: { message: 'Sent while you were away', recipient_user_id: users.BBB.id }, headers: { 'X-BW-Session': token } });
    await bob.page.locator('.forced-overlay').click();
    await bob.live();
    await bob.page.waitForSelector('[data-action="chat"] .count:not([hidden])');
    assert.equal(await bob.page.locator('[data-action="chat"] .count').innerText(), '1');
    await bob.action('chat');
    assert.equal((await messages(bob)).filter((t) => t.includes('Sent while you were away')).length, 1);
    await bob.assertClean();
  });

  it('a user without a display name chats under the user name', async () => {
    const [dan, bob] = await Promise.all([0, 1].map(() => open(server.base)));
    await signIn(dan, 'DDD', 'DDD');
    await signIn(bob, 'BBB', 'Bob');
    await bob.action('chat');
    await dan.action('chat');
    await dan.sheet().getByLabel('Message').fill('Sterilizer cycle done');
    await dan.sheet().getByRole('button', { name: 'Send', exact: true }).click();
    const msg = bob.sheet().locator('.msg', { hasText: 'Sterilizer cycle done' });
    await msg.waitFor();
    assert.match(await msg.locator('.who').innerText(), /^DDD · /);
  });

  it('a session refused by the chat returns the screen to the signed-out state', async () => {
    const s = await open(server.base);
    const temp = await server.createUser('TMP', PIN, 'Temp');
    await signIn(s, 'TMP', 'Temp');
    await s.action('chat');
    await s.sheet().getByLabel('Message').waitFor();
    await server.admin('DELETE', `/users/${temp.id}`);
    await s.sheet().getByLabel('Message').fill('anyone there?');
    await s.sheet().getByRole('button', { name: 'Send', exact: true }).click();
    await s.sheet().locator('.toast', { hasText: 'Missing or invalid session — please sign in again.' }).waitFor();
    await s.sheet().getByText('Sign in to read and send staff messages.').waitFor();
    assert.equal(await s.page.locator('.btn.user .label').innerText(), 'Sign in');
    assert.equal(await session(s), null);
    await s.assertClean();
  });
});
