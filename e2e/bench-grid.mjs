// Figures of the asset grid in the real program under Xvfb, for a folder of 2,000 asset groups
// (one small JPEG each, made once under /tmp and kept): the time from the click on the folder's
// row in the tree to the frame after the last card is in the page, the web process's memory
// (PSS) before and after, how many previews the lazy images loaded, and how many cards React
// draws again for a status change, a title edit and a plain click. The render count reads
// React's own record of which components did work in the last commit, from the page's fibers.
// Median of five runs. Run with DISPLAY set: node bench-grid.mjs
// On a machine shared with other work the program's processes are given a higher priority
// (TOVRIN_BENCH_NICE, default -10; needs root, set it to 0 to leave them alone), so the figures
// say more about the program than about the neighbours.
import { execFileSync } from 'node:child_process';
import { makeManyAssetsFolder } from './asset-folder.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { startApp, sleep } from './harness.mjs';
import { comm, memoryKiB, processTree } from './process-tree.mjs';

const COUNT = 2000;
const folder = makeManyAssetsFolder(`/tmp/tovrin-bench-grid-${COUNT}`, COUNT);

function webProcessMiB(appPid) {
  const web = processTree(appPid).filter((pid) => comm(pid).startsWith('WebKitWebProces'));
  return {
    pss: web.reduce((sum, pid) => sum + memoryKiB(pid, 'Pss'), 0) / 1024,
    rss: web.reduce((sum, pid) => sum + memoryKiB(pid, 'Rss'), 0) / 1024,
  };
}

// In the page: the current fibers of the cards and how many of them did work in the last commit.
const RENDERED_CARDS = () => {
  const root = document.getElementById('root');
  const container = root[Object.keys(root).find((key) => key.startsWith('__reactContainer$'))];
  const stack = [container.stateNode.current];
  let cards = 0;
  let rendered = 0;
  while (stack.length) {
    const fiber = stack.pop();
    if (fiber.tag === 5 && typeof fiber.memoizedProps?.className === 'string' && fiber.memoizedProps.className.startsWith('image-card')) {
      cards += 1;
      if (fiber.return.flags & 1) rendered += 1; // PerformedWork
    } else if (fiber.child) stack.push(fiber.child);
    if (fiber.sibling) stack.push(fiber.sibling);
  }
  return { cards, rendered };
};

// In the page: calls the root view's group update (the editor's onUpdateMetadata) and resolves
// with the time until the page changed (or two frames passed) and the cards drawn again.
const UPDATE_AND_COUNT = (id, patch, renderedCards, done) => {
  const panel = document.querySelector('.metadata-panel');
  let fiber = panel[Object.keys(panel).find((key) => key.startsWith('__reactFiber$'))];
  while (fiber && !fiber.memoizedProps?.onUpdateMetadata) fiber = fiber.return;
  const count = new Function(`return (${renderedCards})`)();
  const start = performance.now();
  let changedAt = 0;
  const observer = new MutationObserver(() => { if (!changedAt) changedAt = performance.now(); });
  observer.observe(document.querySelector('.asset-grid'), { subtree: true, childList: true, attributes: true, characterData: true });
  fiber.memoizedProps.onUpdateMetadata(id, patch);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    observer.disconnect();
    done({ ms: changedAt ? changedAt - start : null, ...count() });
  }));
};

const NICE = Number(process.env.TOVRIN_BENCH_NICE ?? -10);
function prioritise(appPid) {
  if (!NICE) return;
  for (const pid of processTree(appPid)) {
    try { execFileSync('renice', ['-n', String(NICE), '-p', String(pid)], { stdio: 'ignore' }); } catch { /* not allowed */ }
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const runs = [];
for (let run = 0; run < 5; run++) {
  const app = await startApp();
  try {
    const { browser } = app;
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    prioritise(app.appPid());
    await sleep(1000);
    const before = webProcessMiB(app.appPid());
    await openFolderInTree(browser, folder, {
      beforeRowClick: () => browser.execute((count) => {
        const bench = { clicked: 0, inserted: 0, drawn: 0 };
        window.__gridBench = bench;
        document.addEventListener('click', () => { bench.clicked = performance.now(); }, { capture: true, once: true });
        const observer = new MutationObserver(() => {
          if (document.querySelectorAll('.image-card').length < count) return;
          observer.disconnect();
          bench.inserted = performance.now();
          requestAnimationFrame(() => setTimeout(() => { bench.drawn = performance.now(); }, 0));
        });
        observer.observe(document.querySelector('.workspace-container'), { childList: true, subtree: true });
      }, COUNT),
    });
    const bench = await browser.waitUntil(() => browser.execute(() => window.__gridBench.drawn && window.__gridBench),
      { timeout: 30000, interval: 50 });
    await sleep(2000);
    const after = webProcessMiB(app.appPid());
    const loadedPreviews = await browser.execute(() =>
      Array.from(document.querySelectorAll('img.asset-thumb')).filter((image) => image.complete && image.naturalWidth > 0).length);

    const status = await browser.executeAsync(UPDATE_AND_COUNT, 'asset-00003', { status: 'processing' }, RENDERED_CARDS.toString());
    const title = await browser.executeAsync(UPDATE_AND_COUNT, 'asset-00003', { titleEn: 'A title typed' }, RENDERED_CARDS.toString());
    const cards = await browser.$$('.image-card');
    await cards[5].click();
    await sleep(100);
    const click = await browser.execute(RENDERED_CARDS);
    // The listing alone, through the same bridge, with the folder now in the page cache.
    const listing = await browser.executeAsync((path, done) => {
      const start = performance.now();
      window.__TOVRIN_HOST__.invoke('get_folder_assets', { folderPath: path }).then(() => done(performance.now() - start));
    }, folder);
    runs.push({
      total: bench.drawn - bench.clicked,
      inserted: bench.inserted - bench.clicked,
      frame: bench.drawn - bench.inserted,
      listing,
      before, after, loadedPreviews, status, title, click,
    });
    const r = runs.at(-1);
    console.log(`run ${run + 1}: click to last card drawn ${r.total.toFixed(0)} ms (cards in the page after `
      + `${r.inserted.toFixed(0)}, then the frame ${r.frame.toFixed(0)}; the listing alone ${r.listing.toFixed(0)}); web process PSS `
      + `${before.pss.toFixed(1)} -> ${after.pss.toFixed(1)} MiB (RSS ${before.rss.toFixed(1)} -> ${after.rss.toFixed(1)}); `
      + `previews loaded ${loadedPreviews}/${COUNT}; status change ${status.ms?.toFixed(1)} ms, ${status.rendered}/${status.cards} cards drawn; `
      + `title edit ${title.rendered}/${title.cards} cards drawn; plain click ${click.rendered} cards drawn`);
  } finally {
    await app.close();
  }
}
const m = (pick) => median(runs.map(pick));
console.log(`median of ${runs.length}: click to last card drawn ${m((r) => r.total).toFixed(0)} ms `
  + `(cards in the page ${m((r) => r.inserted).toFixed(0)}, frame ${m((r) => r.frame).toFixed(0)}, listing alone ${m((r) => r.listing).toFixed(0)}); `
  + `web process PSS ${m((r) => r.before.pss).toFixed(1)} -> ${m((r) => r.after.pss).toFixed(1)} MiB; `
  + `status change ${m((r) => r.status.ms).toFixed(1)} ms with ${m((r) => r.status.rendered)} card drawn; `
  + `title edit ${m((r) => r.title.rendered)} card drawn; plain click ${m((r) => r.click.rendered)} cards drawn`);
