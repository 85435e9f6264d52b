// The sheets of the client and their main controls, checked the same way in every engine: each
// control's centre lies in the viewport and is what a tap there reaches; and what a notice covers or moves.

/** Each sheet: what opens it on the full and on the phone layout (null: not there), its main controls. */
export const SHEETS = [
  { name: 'room', full: '.tile[data-room-id="ROOM"]', phone: '.tile[data-room-id="ROOM"]', controls: '.pitem .btn, .type-btn, .status-btn' },
  { name: 'pages', full: '[data-action="pages"]', phone: '[data-action="pages"]', controls: '.pitem .btn' },
  { name: 'page-all', full: '[data-action="page-all"]', phone: '[data-action="page-all"]', controls: '.type-btn' },
  { name: 'settings', full: '[data-action="settings"]', phone: '[data-action="settings"]', controls: 'input[name="username"], input[name="pin"], button[type="submit"]' },
  { name: 'analytics', full: '[data-action="analytics"]', phone: null, controls: '.sheet-body .btn, .kpi' },
  { name: 'chat', full: '[data-action="chat"]', phone: '[data-action="chat"]', controls: '.sheet-body .btn' },
];

/**
 * Runs in the page: the open sheet's controls matching `controls` (and its Close button) that a tap
 * on their centre would miss, with the sheet's and its body's heights.
 */
export function sheetReach(controls) {
  const dlg = [...document.querySelectorAll('dialog[open]')].pop();
  if (!dlg) return { missing: ['no open sheet'], found: 0 };
  const wanted = [...dlg.querySelectorAll(`${controls}, .sheet-head .btn`)].filter((n) => n.getClientRects().length);
  const missing = wanted.filter((n) => {
    const r = n.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return true;
    const hit = document.elementFromPoint(x, y);
    return !hit || !n.contains(hit);
  }).map((n) => (n.textContent.trim() || n.name || n.className).slice(0, 40));
  const body = dlg.querySelector('.sheet-body');
  return { missing, found: wanted.length, sheet: Math.round(dlg.getBoundingClientRect().height), body: body ? body.clientHeight : 0 };
}

/**
 * Runs in the page: every visible control or row (matching `targets`) that the banner overlaps, or that
 * a tap on the centre of what shows of it would miss. What shows is what its scrolling container leaves.
 */
export function coveredTargets(targets) {
  const banner = document.querySelector('.page-banner');
  const b = banner ? banner.getBoundingClientRect() : null;
  const shown = (n) => {
    const r = n.getBoundingClientRect();
    const box = { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    for (let p = n.parentElement; p; p = p.parentElement) {
      const style = getComputedStyle(p);
      if (!/(auto|scroll|hidden)/.test(style.overflowY)) continue;
      const c = p.getBoundingClientRect();
      Object.assign(box, { left: Math.max(box.left, c.left), right: Math.min(box.right, c.right), top: Math.max(box.top, c.top), bottom: Math.min(box.bottom, c.bottom) });
    }
    return box;
  };
  return [...document.querySelectorAll(targets)].filter((n) => n.checkVisibility() && !(banner && banner.contains(n))).flatMap((n) => {
    const r = shown(n);
    if (r.bottom - r.top < 2 || r.right - r.left < 2) return [];
    const label = (n.querySelector('.name, .room')?.textContent || n.textContent).trim().slice(0, 30);
    const problems = [];
    if (b && r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top) problems.push(`${label}: under the banner`);
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (!hit || !n.contains(hit)) problems.push(`${label}: a tap misses it`);
    return problems;
  });
}

/** Runs in the page: the viewport tops of the matching elements, by their text. */
export function tops(targets) {
  return Object.fromEntries([...document.querySelectorAll(targets)].map((n) => [(n.querySelector('.name, .room')?.textContent || n.textContent).trim(), Math.round(n.getBoundingClientRect().top)]));
}
