// Benchmark (not part of the test command): the cost of one keystroke in the editor's title
// field with a folder of 2,000 asset groups open, and how many asset cards React draws again for
// it. Run under a display with the built program:
//   TOVRIN_BIN=build/tovrin node e2e/bench-editor-keystroke.mjs [groups] [keystrokes]
// The cards drawn again are counted from React's own fiber tree: a component that renders gets
// a new props object, one that is skipped keeps the old one.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { makeManyAssetsFolder } from './asset-folder.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { withApp } from './harness.mjs';

const groups = Number(process.argv[2] ?? 2000);
const keystrokes = Number(process.argv[3] ?? 40);
const dir = makeManyAssetsFolder(join(tmpdir(), `tovrin-bench-editor-${groups}`), groups);

// Installed in the page: snapshots of the props of every component drawing an `.image-card`,
// of the editor, and timings of each keystroke from its keydown to the frame after it.
function installProbe() {
  const rootElement = document.getElementById('root');
  const containerKey = Object.keys(rootElement).find((key) => key.startsWith('__reactContainer$'));
  const currentTree = () => rootElement[containerKey].stateNode.current;
  const hostNodeOf = (fiber) => {
    for (let node = fiber.child; node; node = node.child) if (typeof node.type === 'string') return node.stateNode;
    return null;
  };
  // Function and memo components (tags 0, 14, 15) whose first element has the class.
  const componentsDrawing = (className) => {
    const found = [];
    const walk = (fiber) => {
      for (let node = fiber; node; node = node.sibling) {
        if ((node.tag === 0 || node.tag === 14 || node.tag === 15) && hostNodeOf(node)?.classList?.contains(className)) {
          found.push(node);
        }
        if (node.child) walk(node.child);
      }
    };
    walk(currentTree());
    return found;
  };
  const snapshot = () => ({
    cards: new Map(componentsDrawing('image-card').map((fiber) => [fiber.key ?? fiber.index, fiber.memoizedProps])),
    panel: componentsDrawing('metadata-panel').map((fiber) => fiber.memoizedProps),
  });
  // The props are read outside the timed stretch: once now, then after each measured frame.
  const probe = { samples: [] };
  let baseline = snapshot();
  let pending = null;
  window.addEventListener('keydown', (event) => {
    if (event.target.tagName !== 'TEXTAREA') return;
    pending = { start: event.timeStamp, before: baseline };
  }, true);
  window.addEventListener('input', () => {
    const sample = pending;
    if (!sample) return;
    pending = null;
    // React has committed once the event's microtasks have run.
    queueMicrotask(() => queueMicrotask(() => {
      sample.committed = performance.now();
      requestAnimationFrame(() => setTimeout(() => {
        sample.frame = performance.now();
        const after = snapshot();
        baseline = after;
        let redrawn = 0;
        for (const [key, props] of after.cards) if (sample.before.cards.get(key) !== props) redrawn += 1;
        probe.samples.push({
          script: sample.committed - sample.start,
          frame: sample.frame - sample.start,
          cards: redrawn,
          totalCards: after.cards.size,
          panelRedrawn: after.panel.some((props, i) => props !== sample.before.panel[i]),
        });
      }, 0));
    }));
  });
  window.__editorBenchProbe = probe;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

await withApp(async ({ browser }) => {
  await openFolderInTree(browser, dir);
  await browser.waitUntil(async () => (await browser.$$('.image-card')).length === groups,
    { timeout: 60000, interval: 200, timeoutMsg: 'the grid did not show every group' });
  await browser.$$('.image-card')[groups - 1].click();
  await browser.execute(installProbe);
  const title = browser.$('textarea.title-textarea');
  await title.click();
  const text = 'Misty pine forest at dawn with sun rays and fog over the valley';
  for (let i = 0; i < keystrokes; i++) {
    await browser.keys(text[i % text.length]);
    await browser.pause(60);
  }
  await browser.keys(Key.End);
  await browser.pause(300);
  const samples = await browser.execute(() => window.__editorBenchProbe.samples);
  // The first keystrokes warm the script engine up.
  const measured = samples.slice(5);
  console.log(JSON.stringify({
    groups,
    keystrokes: measured.length,
    medianScriptMs: Number(median(measured.map((s) => s.script)).toFixed(2)),
    maxScriptMs: Number(Math.max(...measured.map((s) => s.script)).toFixed(2)),
    medianToNextFrameMs: Number(median(measured.map((s) => s.frame)).toFixed(2)),
    cardsRedrawnPerKeystroke: [...new Set(measured.map((s) => s.cards))],
    cardsOnPage: measured[0]?.totalCards,
    editorRedrawnEveryKeystroke: measured.every((s) => s.panelRedrawn),
  }, null, 2));
});
