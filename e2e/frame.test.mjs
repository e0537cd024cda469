// The front-end frame in the real window: title-bar menus, window buttons, resizers, themes.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  startApp, withApp, invoke, appWindowId, windowGeometry, xWindowGeometry, frameExtents, windowProperty, screenSize,
  xdotool, waitFor, sleep, newProfile, centreOf, shootWindow, grabWindow, pointerDrag, dragTitleBar,
} from './harness.mjs';
import { startDesktop, onDesktop } from './desktop.mjs';

async function ready(browser) {
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.custom-titlebar .menu-item')),
    { timeout: 10000, timeoutMsg: 'the title bar did not render' });
}

test('the Window menu maximises and restores the window', () => withApp(async (app) => {
  const { browser } = app;
  await ready(browser);
  const id = appWindowId();
  const maximised = () => /_NET_WM_STATE_MAXIMIZED_VERT/.test(windowProperty(id, '_NET_WM_STATE'));
  const chooseMaximize = async () => {
    await browser.$('.menu-item[data-menu="window"]').click();
    const items = await browser.$$('.dropdown-menu[data-menu="window"] .dropdown-item');
    await items[1].click();
    await browser.waitUntil(async () => (await browser.$$('.dropdown-menu').length) === 0,
      { timeout: 3000, timeoutMsg: 'the menu stayed open' });
  };
  await chooseMaximize();
  await waitFor(maximised, 5000, 'maximised');
  await chooseMaximize();
  await waitFor(() => !maximised(), 5000, 'restored');
}));

test('File > Exit closes the window and ends the program with exit code 0', () => withApp(async (app) => {
  const { browser } = app;
  await ready(browser);
  await browser.$('.menu-item[data-menu="file"]').click();
  const exit = await browser.$('.dropdown-menu[data-menu="file"] .dropdown-item.danger');
  exit.click().catch(() => {});
  assert.equal(await app.waitForExit(), 0);
}));

test('pressing the window buttons or the menu titles does not move the window', () => withApp(async (app) => {
  const { browser } = app;
  await ready(browser);
  const id = appWindowId();
  const before = windowGeometry(id);
  await pointerDrag(id, await centreOf(browser, '.menu-item[data-menu="view"]'), 80, 60);
  await browser.execute(() => document.body.click());  // close the menu the press opened
  await pointerDrag(id, await centreOf(browser, '.win-ctrl-btn'), -80, 60);
  const after = windowGeometry(id);
  assert.deepEqual({ x: after.x, y: after.y }, { x: before.x, y: before.y });
}));

test('a panel width set by dragging its resizer survives a restart', async () => {
  const profile = newProfile();
  const first = await startApp({ profile });
  let stored;
  try {
    const { browser } = first;
    await ready(browser);
    const id = appWindowId();
    const handle = await centreOf(browser, '.panel-resizer');
    await pointerDrag(id, handle, 60, 0);
    stored = await browser.execute(() => localStorage.getItem('tovrin_filetree_width'));
    assert.match(stored ?? '', /^\d+$/);
    first.browser.execute(() => { window.__TOVRIN_HOST__.invoke('window_close', {}); }).catch(() => {});
    assert.equal(await first.waitForExit(), 0);
  } finally {
    await first.close();
  }
  const second = await startApp({ profile });
  try {
    const { browser } = second;
    await ready(browser);
    assert.equal(await browser.execute(() => localStorage.getItem('tovrin_filetree_width')), stored);
    const width = await browser.execute(() => {
      const resizer = document.querySelector('.panel-resizer');
      return Math.round(resizer.previousElementSibling.getBoundingClientRect().width);
    });
    assert.equal(width, Number(stored));
  } finally {
    await second.close();
  }
});

test('screenshots of the empty frame in the dark and the light theme', () => withApp(async (app) => {
  const { browser } = app;
  await ready(browser);
  // The attribute is set by an effect that runs after the first paint: wait for it, then check it.
  await browser.waitUntil(() => browser.execute(() => document.documentElement.dataset.theme !== undefined),
    { timeout: 5000, timeoutMsg: 'no data-theme on the root element' });
  assert.equal(await browser.execute(() => document.documentElement.dataset.theme), 'dark');
  await sleep(300);
  shootWindow('frame-dark.png');
  await browser.execute(() => {
    const settings = JSON.parse(localStorage.getItem('tovrin_app_settings') || '{}');
    localStorage.setItem('tovrin_app_settings', JSON.stringify({ ...settings, theme: 'light' }));
    location.reload();
  });
  await ready(browser);
  await browser.waitUntil(() => browser.execute(() => document.documentElement.dataset.theme === 'light'),
    { timeout: 5000 });
  const background = await browser.execute(() => getComputedStyle(document.body).backgroundColor);
  assert.notEqual(background, 'rgb(16, 16, 16)');
  await sleep(300);
  shootWindow('frame-light.png');
}));

// ---------------------------------------------------------------------------------------------
// The frame's drop shadow. GTK draws it in margins of the window's own, which only a compositor
// shows through and only a window manager that knows those margins (_GTK_FRAME_EXTENTS) leaves
// out of the window's place and size: xfwm4 knows them, openbox does not.

// The grey level (0-255) of one pixel of a picture.
function greyAt(file, x, y) {
  const out = execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const hex = /#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/i.exec(out);
  if (!hex) throw new Error(`no pixel at ${x},${y} in ${file}: ${out}`);
  return Math.round((parseInt(hex[1], 16) + parseInt(hex[2], 16) + parseInt(hex[3], 16)) / 3);
}

const pageSize = (browser) => browser.execute(() => ({ width: window.innerWidth, height: window.innerHeight }));
const hasMargins = (extents) => !!extents && Object.values(extents).some((margin) => margin > 0);
const state = (id) => windowProperty(id, '_NET_WM_STATE');

const desktops = [
  { name: 'xfwm4 without a compositor', windowManager: 'xfwm4', compositor: false, shadow: false },
  { name: 'openbox with xcompmgr', windowManager: 'openbox', compositor: true, shadow: false },
  { name: 'xfwm4 with xcompmgr', windowManager: 'xfwm4', compositor: true, shadow: true },
];

for (const { name, shadow, ...setting } of desktops) {
  describe(`the window's frame on ${name}`, () => {
    let desktop;
    before(async () => { desktop = await startDesktop(setting); });
    after(() => desktop?.close());
    const withAppHere = (body) => onDesktop(desktop, () => withApp(body));

    test(shadow ? 'the page fills 1280x820 inside a drop shadow' : 'the page fills a plain frameless 1280x820 window',
      () => withAppHere(async ({ browser }) => {
        await ready(browser);
        const id = appWindowId();
        assert.deepEqual(await pageSize(browser), { width: 1280, height: 820 });
        const seen = windowGeometry(id);
        assert.deepEqual({ width: seen.width, height: seen.height }, { width: 1280, height: 820 });
        assert.match(windowProperty(id, '_MOTIF_WM_HINTS'), /0x2, 0x0, 0x0/);
        const extents = frameExtents(id);
        const outer = xWindowGeometry(id);
        if (!shadow) {
          // As without a shadow at all: no margins, and no frame of GTK's own drawn in their place.
          assert.equal(extents, null, windowProperty(id, '_GTK_FRAME_EXTENTS'));
          assert.deepEqual({ width: outer.width, height: outer.height }, { width: 1280, height: 820 });
        } else {
          for (const side of ['left', 'right', 'top', 'bottom']) assert.ok(extents[side] > 0, JSON.stringify(extents));
        }
        // Just outside each edge of the page, the desktop shows through darkened where there is a
        // shadow, and unchanged where there is none.
        const look = () => {
          const root = grabWindow(`frame-root-${setting.windowManager}${setting.compositor ? '-composited' : ''}.png`, 'root');
          return {
            background: greyAt(root, 5, 5),
            beside: {
              left: greyAt(root, seen.x - 4, seen.y + seen.height / 2),
              right: greyAt(root, seen.x + seen.width + 3, seen.y + seen.height / 2),
              top: greyAt(root, seen.x + seen.width / 2, seen.y - 4),
              bottom: greyAt(root, seen.x + seen.width / 2, seen.y + seen.height + 3),
            },
          };
        };
        const darkEnough = ({ background, beside }) => Object.values(beside).every((grey) => grey <= background - 12);
        let seenNow;
        if (shadow) {
          // GTK draws the shadow and the compositor shows it some time after the window appears:
          // on a busy machine that was seen to take longer than a fixed pause (a side at 118 of 128
          // where the drawn shadow gives about 103), so look again until it is there or a while has gone.
          const until = Date.now() + 10000;
          do {
            await sleep(150);
            seenNow = look();
          } while (!darkEnough(seenNow) && Date.now() < until);
        } else {
          await sleep(300);
          seenNow = look();
        }
        const { background, beside } = seenNow;
        for (const [side, grey] of Object.entries(beside)) {
          if (shadow) assert.ok(grey <= background - 12, `${side}: ${grey} against the desktop's ${background}`);
          else assert.equal(grey, background, `${side} of the window`);
        }
      }));

    test('the title bar moves the window; maximise fills the screen, minimise hides it, both come back',
      () => withAppHere(async ({ browser }) => {
        await ready(browser);
        const id = appWindowId();
        const extentsAtStart = frameExtents(id);
        await dragTitleBar(browser, id, 120, 90);

        // Maximised, the shadow's margins go: the page itself reaches every edge of the screen.
        const screen = screenSize();
        await invoke(browser, 'window_toggle_maximize', {});
        await waitFor(() => /_NET_WM_STATE_MAXIMIZED_VERT/.test(state(id)), 5000, 'maximised');
        await waitFor(async () => {
          const page = await pageSize(browser);
          return page.width === screen.width && page.height === screen.height;
        }, 5000, `the page to fill the screen (it is ${JSON.stringify(await pageSize(browser))})`);
        assert.ok(!hasMargins(frameExtents(id)), windowProperty(id, '_GTK_FRAME_EXTENTS'));
        assert.deepEqual(xWindowGeometry(id), { x: 0, y: 0, width: screen.width, height: screen.height });
        await invoke(browser, 'window_toggle_maximize', {});
        await waitFor(() => !/MAXIMIZED/.test(state(id)), 5000, 'restored');
        await waitFor(async () => (await pageSize(browser)).width === 1280, 5000, 'the page at 1280 px again');
        assert.deepEqual(await pageSize(browser), { width: 1280, height: 820 });
        assert.deepEqual(frameExtents(id), extentsAtStart);

        await invoke(browser, 'window_minimize', {});
        await waitFor(() => /_NET_WM_STATE_HIDDEN/.test(state(id)), 5000, 'minimised');
        xdotool('windowactivate', id);
        await waitFor(() => !/_NET_WM_STATE_HIDDEN/.test(state(id)), 5000, 'shown again');
        assert.deepEqual(await pageSize(browser), { width: 1280, height: 820 });
        assert.deepEqual(frameExtents(id), extentsAtStart);
      }));

    if (!shadow) return;

    test('a drag on the shadow just outside the right edge resizes the window', () => withAppHere(async ({ browser }) => {
      await ready(browser);
      const id = appWindowId();
      const seen = windowGeometry(id);
      // pointerDrag's start is relative to the page's corner: 3 px to the right of its last column.
      await pointerDrag(id, { x: seen.width + 3, y: Math.round(seen.height / 2) }, 100, 0);
      await waitFor(async () => Math.abs((await pageSize(browser)).width - 1380) <= 8, 5000,
        `the page to widen by 100 px (it is ${JSON.stringify(await pageSize(browser))})`);
      assert.equal((await pageSize(browser)).height, 820);
    }));

    // Maximised, the window has no margins, and the window manager restores it to the size it had
    // with them.
    for (const maximised of [false, true]) {
      test(`the shadow goes with the compositor and comes back with it${maximised ? ', also while maximised' : ''}`,
        () => withAppHere(async ({ browser }) => {
          await ready(browser);
          const id = appWindowId();
          const withShadow = frameExtents(id);
          assert.ok(hasMargins(withShadow));
          const toggleMaximised = async (expected) => {
            await invoke(browser, 'window_toggle_maximize', {});
            await waitFor(() => /MAXIMIZED_VERT/.test(state(id)) === expected, 5000, expected ? 'maximised' : 'restored');
          };
          if (maximised) await toggleMaximised(true);
          await desktop.stopCompositor();
          try {
            if (maximised) await toggleMaximised(false);
            // Margins that nothing composites would show black: they go, and the page keeps its size.
            await waitFor(() => !hasMargins(frameExtents(id)), 5000, 'the margins to go');
            await waitFor(() => xWindowGeometry(id).width === 1280, 5000,
              `the window to shrink to the page (it is ${JSON.stringify(xWindowGeometry(id))})`);
            assert.equal(xWindowGeometry(id).height, 820);
            assert.deepEqual(await pageSize(browser), { width: 1280, height: 820 });
          } finally {
            await desktop.startCompositor();
          }
          await waitFor(() => hasMargins(frameExtents(id)), 5000, 'the margins to come back');
          assert.deepEqual(frameExtents(id), withShadow);
          assert.deepEqual(await pageSize(browser), { width: 1280, height: 820 });
        }));
    }
  });
}
