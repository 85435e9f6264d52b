// The life of a browser suite in one place: before the first test a bellwick-server, a headless
// Chromium and the suite's named screens; after each test the screens and proxies the test opened
// go and the chosen state is put back; after the last test the named screens must be clean and
// everything stops.
import { before, afterEach, after } from 'node:test';
import { BellwickServer } from './server.mjs';
import { BlackHoleProxy } from './proxy.mjs';
import { launchBrowser, Screen } from './screen.mjs';

/** What a suite can have put back after each test, in this order. */
const RESETS = {
  /** Closes the sheets left open on the named screens. */
  sheets: async (bw) => { for (const s of Object.values(bw.screens)) await s.closeSheets(); },
  /** Acknowledges every open page. */
  pages: (bw) => bw.server.acknowledgeAll(),
  /** Ends the snooze of every room. */
  snoozes: async (bw) => { for (const id of Object.values(bw.room)) await bw.server.call('DELETE', `/rooms/${id}/snooze`); },
};

class Bellwick {
  #specs;
  #reset;
  #checkScreens;
  #usesBrowser;
  #testScreens = [];
  #testProxies = [];

  constructor({ screens, reset, checkScreens, browser }) {
    const unknown = reset.filter((name) => !(name in RESETS));
    if (unknown.length) throw new Error(`no such reset: ${unknown.join(', ')}`);
    if (!browser && Object.keys(screens).length) throw new Error('named screens need the browser');
    this.#specs = screens;
    this.#reset = reset;
    this.#checkScreens = checkScreens;
    this.#usesBrowser = browser;
    this.server = new BellwickServer();
    /** Room name to id, as the server had them when it started. */
    this.room = {};
    this.screens = Object.fromEntries(Object.keys(screens).map((name) => [name, new Screen()]));
    this.browser = null;
  }

  async setUp(prepare) {
    await this.server.start();
    if (this.#usesBrowser) this.browser = await launchBrowser();
    for (const r of await this.server.rooms()) this.room[r.name] = r.id;
    if (prepare) await prepare(this);
    for (const [name, { base = 'base', ...options }] of Object.entries(this.#specs)) {
      await this.screens[name].open(this.browser, this.server[base], options);
    }
  }

  /** A screen for the running test only, closed once it ends (and checked clean first where the suite asks). */
  open = async (url, options) => {
    if (!this.browser) throw new Error('this suite runs without the browser');
    const screen = new Screen();
    this.#testScreens.push(screen);
    return screen.open(this.browser, url, options);
  };

  /** A black-hole proxy in front of the server for the running test only, closed after its screens. */
  startProxy = async () => {
    const proxy = await new BlackHoleProxy(this.server.port).start();
    this.#testProxies.push(proxy);
    return proxy;
  };

  async afterTest() {
    try {
      await this.#closeTestScreens();
    } finally {
      for (const proxy of this.#testProxies.splice(0)) await proxy.close();
      for (const name of this.#reset) await RESETS[name](this);
    }
  }

  async #closeTestScreens() {
    const screens = this.#testScreens.splice(0);
    try {
      if (this.#checkScreens) for (const s of screens.filter((x) => x.opened)) await s.assertClean();
    } finally {
      for (const s of screens) await s.close();
    }
  }

  async tearDown() {
    try {
      for (const s of Object.values(this.screens).filter((x) => x.opened)) await s.assertClean();
    } finally {
      await this.browser?.close();
      await this.server.dispose();
    }
  }
}

/**
 * Registers the suite's hooks and answers its live fixture: `server`, `room` (name to id), the named
 * `screens`, `open(url, options)` for a screen of one test and `startProxy()` for a black-hole proxy of one test.
 *
 * screens: name to Screen options, plus `base`: the server address it shows ('base' or 'phoneBase');
 * prepare: runs once the server and browser are up, before the named screens open;
 * reset: names from RESETS to run after each test;
 * checkScreens: every screen a test opens must be clean when it ends;
 * browser: false for a suite that drives another engine and needs the server only.
 */
export function useBellwick({ screens = {}, prepare, reset = [], checkScreens = false, browser = true } = {}) {
  const bw = new Bellwick({ screens, reset, checkScreens, browser });
  before(() => bw.setUp(prepare));
  afterEach(() => bw.afterTest());
  after(() => bw.tearDown());
  return bw;
}
