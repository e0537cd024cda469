// Export CSV and Write Metadata stay in reach whatever widths the side panels are given, in the
// real 1280 × 820 window: displayed, inside the window, not covered by a panel, and clickable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writePicture } from './asset-folder.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { appWindowId, pointerDrag, shootWindow, sleep, withApp } from './harness.mjs';

const TOASTS = {
  en: { exported: 'CSV exported for Adobe Stock: dune.csv', written: 'Metadata successfully embedded into 1 of 1 files!' },
  ru: { exported: 'CSV экспортирован под Adobe Stock: dune.csv', written: 'Метаданные успешно вшиты в 1 из 1 файлов!' },
};
const BUTTON_TEXTS = { en: ['Export CSV', 'Write Metadata'], ru: ['Экспорт CSV', 'Вшить метаданные'] };

// One JPEG whose file holds a title, so both actions have something to do.
function makeFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-reach-'));
  writePicture(join(dir, 'dune.jpg'), { width: 160, height: 120, from: '#78350f', to: '#fde68a' });
  execFileSync('exiftool', ['-q', '-overwrite_original', '-XPTitle=Dunes at dusk', join(dir, 'dune.jpg')]);
  return dir;
}

// The centre of the left (0) or right (1) resizer, in page coordinates.
const resizerCentre = (browser, index) => browser.execute((index) => {
  const r = document.querySelectorAll('.panel-resizer')[index].getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}, index);

// More than the toolbar needs in either language: with this much room left, no panel gives way.
const TOOLBAR_ROOM = 480;

const cardCount = (browser) => browser.execute(() => document.querySelectorAll('.image-card').length);

// Where each action button lies and what the page hits at its centre and near both ends, with
// the boxes of the panels around the workspace.
const layout = (browser) => browser.execute(() => {
  const box = (element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
  };
  const buttons = Array.from(document.querySelectorAll('.toolbar-right .action-btn'), (button) => {
    const r = button.getBoundingClientRect();
    const y = r.top + r.height / 2;
    const hits = [r.left + 3, r.left + r.width / 2, r.right - 3].map((x) => {
      const hit = document.elementFromPoint(x, y);
      return hit === button || button.contains(hit);
    });
    return { text: button.textContent, box: box(button), hits, disabled: button.disabled };
  });
  return {
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    buttons,
    tree: box(document.querySelector('.file-tree-container')),
    workspace: box(document.querySelector('.workspace-container')),
    toolbar: box(document.querySelector('.batch-toolbar')),
    inspector: box(document.querySelector('.metadata-panel')),
  };
});

async function assertInReach(browser, language, what) {
  const seen = await layout(browser);
  const context = `${what}: ${JSON.stringify(seen)}`;
  assert.equal(seen.innerWidth, 1280, context);
  assert.deepEqual(seen.buttons.map((button) => button.text), BUTTON_TEXTS[language], context);
  for (const button of seen.buttons) {
    assert.equal(button.disabled, false, context);
    assert.ok(button.box.left >= 0 && button.box.right <= seen.innerWidth, `${button.text} leaves the window (${context})`);
    assert.ok(button.box.top >= 0 && button.box.bottom <= seen.innerHeight, `${button.text} leaves the window (${context})`);
    assert.deepEqual(button.hits, [true, true, true], `${button.text} is covered (${context})`);
    // Inside the workspace, which the inspector does not overlap.
    assert.ok(button.box.right <= seen.workspace.right, context);
  }
  assert.ok(seen.inspector.left >= seen.workspace.right - 0.5, `the inspector overlaps the workspace (${context})`);
  assert.ok(seen.inspector.right <= seen.innerWidth + 0.5, `the inspector leaves the window (${context})`);
  // The panels give way no further than the resizers' lower limits.
  assert.ok(seen.tree.width >= 160 - 0.5 && seen.inspector.width >= 260 - 0.5, context);
  const buttons = await browser.$$('.toolbar-right .action-btn');
  assert.equal(await buttons[0].isDisplayed(), true, context);
  assert.equal(await buttons[1].isDisplayed(), true, context);
  const toast = browser.$('.toast-notification');
  await buttons[0].click();
  await browser.waitUntil(async () => (await toast.isExisting()) && (await toast.getText()) === TOASTS[language].exported,
    { timeout: 15000, timeoutMsg: `Export CSV did nothing (${context})` });
  await buttons[1].click();
  await browser.waitUntil(async () => (await toast.getText()) === TOASTS[language].written,
    { timeout: 20000, timeoutMsg: `Write Metadata did nothing (${context})` });
  return seen;
}

// Gives the panels their stored widths and the interface its language, and loads the page
// again, which opens the folder again; the rail starts collapsed and is expanded when asked.
async function restartPage(browser, { tree, inspector, language, railExpanded }) {
  await browser.execute((tree, inspector, language) => {
    localStorage.setItem('tovrin_filetree_width', String(tree));
    localStorage.setItem('tovrin_inspector_width', String(inspector));
    const settings = JSON.parse(localStorage.getItem('tovrin_app_settings') || '{}');
    localStorage.setItem('tovrin_app_settings', JSON.stringify({ ...settings, uiLanguage: language }));
  }, tree, inspector, language);
  await browser.refresh();
  await browser.waitUntil(async () => (await cardCount(browser)) === 1, { timeout: 15000, timeoutMsg: 'the folder did not open again' });
  if (railExpanded) await setRail(browser, true);
}

async function setRail(browser, expanded) {
  const rail = browser.$('.nav-rail');
  if ((await rail.getAttribute('class')).includes('expanded') !== expanded) await browser.$('.brand-logo-btn').click();
  // The rail's width changes over 0.15 s; the layout is read once it has its new width.
  await browser.waitUntil(async () => (await rail.getSize('width')) === (expanded ? 165 : 48),
    { timeout: 5000, timeoutMsg: 'the rail did not change its width' });
}

test('the action buttons stay in reach at the widths the resizers allow', async () => {
  const dir = makeFolder();
  try {
    await withApp(async ({ browser }) => {
      await openFolderInTree(browser, dir);
      await browser.waitUntil(async () => (await cardCount(browser)) === 1, { timeout: 15000, timeoutMsg: 'the folder did not open' });

      // The extremes, dragged with the real pointer: the tree as wide as it goes, then the
      // inspector, with the rail expanded (the narrowest workspace the resizers allow).
      const windowId = appWindowId();
      await setRail(browser, true);
      await pointerDrag(windowId, await resizerCentre(browser, 0), 900, 0);
      const right = await resizerCentre(browser, 1);
      await pointerDrag(windowId, right, -right.x + 5, 0);
      const stored = await browser.execute(() => [localStorage.getItem('tovrin_filetree_width'), localStorage.getItem('tovrin_inspector_width')]);
      assert.deepEqual(stored, ['500', '650']);
      await sleep(300);
      shootWindow('toolbar-reach-dragged-500-650.png', 'root');
      await assertInReach(browser, 'en', 'dragged to 500 and 650, rail expanded');
      await setRail(browser, false);
      await assertInReach(browser, 'en', 'dragged to 500 and 650, rail collapsed');

      const cases = [
        // tree, inspector, rail expanded, language
        [500, 600, false, 'en'],
        [500, 600, true, 'en'],
        [160, 260, false, 'en'],
        [160, 650, true, 'en'],
        [500, 260, true, 'en'],
        [500, 650, true, 'ru'],
        [220, 340, false, 'ru'],
        // Stored widths are taken unlimited until a drag: still in reach.
        [1000, 1000, false, 'en'],
      ];
      for (const [tree, inspector, railExpanded, language] of cases) {
        await restartPage(browser, { tree, inspector, language, railExpanded });
        const seen = await assertInReach(browser, language, `tree ${tree}, inspector ${inspector}, rail expanded ${railExpanded}, ${language}`);
        // Where the window has room, the panels keep the widths they were given.
        if (tree + inspector + (railExpanded ? 165 : 48) + 12 + TOOLBAR_ROOM <= 1280) {
          assert.equal(seen.tree.width, tree);
          assert.equal(seen.inspector.width, inspector);
        }
        if (tree === 500 && inspector === 650 && language === 'ru') {
          await sleep(300);
          shootWindow('toolbar-reach-500-650-ru.png', 'root');
        }
      }
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
