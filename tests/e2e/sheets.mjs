// The sheets of the client and their main controls, checked the same way in every engine: each
// control's centre lies in the viewport and is what a tap there reaches.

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
