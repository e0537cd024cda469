// Drafting end to end: the real program, the real generation service on the address the front
// end was built for, and a stand-in for Google's Gemini API on loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { withApp, shootWindow, sleep } from './harness.mjs';
import { card } from './page.mjs';
import { makeAssetFolder, writePicture } from './asset-folder.mjs';
import { withDrafting as withDraftingServices } from './drafting.mjs';

const KEY = 'AIzaSyE2E-drafts-key_0123456789abcdef';

async function ready(browser) {
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.nav-rail .nav-btn')),
    { timeout: 10000, timeoutMsg: 'the navigation rail did not render' });
}

async function typeKey(browser, key) {
  await browser.$('.nav-rail .nav-btn').click();
  const field = await browser.$('.modal-input');
  await field.waitForExist({ timeout: 5000 });
  await field.setValue(key);
  await browser.$('.modal-btn.primary').click();
  await browser.$('.modal-input').waitForExist({ reverse: true, timeout: 3000 });
}

async function openModelsTab(browser) {
  await browser.$('.menu-item[data-menu="file"]').click();
  // Its second entry, "AI Model Selection" in English.
  const entries = await browser.$$('.dropdown-menu[data-menu="file"] .dropdown-item');
  await entries[1].click();
  await browser.$('.hollowmere-modal-box').waitForExist({ timeout: 5000 });
}

const withDrafting = (body) => withDraftingServices({ key: KEY }, body);

test('a key typed into the dialog brings the model list into the settings', () => withDrafting(async ({ fake, service }) => {
  spawnSync('secret-tool', ['clear', 'item', 'gemini-api-key']);
  await withApp(async (app) => {
    const { browser } = app;
    await ready(browser);
    await typeKey(browser, KEY);
    await openModelsTab(browser);
    assert.equal(await browser.$('.section-title').getText(), 'AI Models');
    await browser.waitUntil(async () => (await browser.$('.card-sub').getText()) === 'Available AI Models: 3',
      { timeout: 10000, timeoutMsg: 'the model list did not arrive' });
    const box = await browser.$('.tab-pane .settings-dropdown');
    const options = await box.$$('option');
    assert.deepEqual(await options.map((option) => option.getText()),
      ['Auto (Smart Dynamic Fallback)', 'Gemini 2.5 Flash', 'Gemini 2.5 Pro', 'Gemini 2.0 Flash']);
    assert.deepEqual(await options.map((option) => option.getAttribute('value')),
      ['auto', 'gemini-2.5-flash', 'gemini-2.5-pro', 'gemini-2.0-flash']);
    await sleep(200);
    shootWindow('settings-models-list.png');
    await box.selectByAttribute('value', 'gemini-2.5-pro');
    const stored = await browser.execute(() => JSON.parse(localStorage.getItem('tovrin_app_settings')));
    assert.equal(stored.modelPreference, 'gemini-2.5-pro');
    // The service asked Google's list with the user's key in the header, not in the address.
    const listed = fake.log.filter((entry) => entry.method === 'GET');
    assert.ok(listed.length >= 1);
    assert.ok(listed.every((entry) => entry.key === KEY && !entry.path.includes(KEY)));
    assert.ok(!app.stderr().includes(KEY));
    assert.ok(!service.output().includes(KEY));
  });
  spawnSync('secret-tool', ['clear', 'item', 'gemini-api-key']);
}));

const statusOf = async (browser, name) => {
  const badge = await (await card(browser, name)).$('.status-badge');
  return (await badge.isExisting()) ? badge.getText() : 'idle';
};

// Opens `dir` the way a start does: as the folder opened last.
async function openFolder(browser, dir, count) {
  await browser.execute((dir) => {
    localStorage.setItem('tovrin_last_folder', dir);
    location.reload();
  }, dir);
  await ready(browser);
  await browser.waitUntil(async () => (await browser.$$('.image-card')).length === count,
    { timeout: 15000, timeoutMsg: 'the folder did not open' });
}

test('a draft for one group from its card, and a failed draft: its status and the report on standard error', () => withDrafting(async ({ fake }) => {
  spawnSync('secret-tool', ['clear', 'item', 'gemini-api-key']);
  const folder = makeAssetFolder();
  try {
    await withApp(async (app) => {
      const { browser } = app;
      await ready(browser);
      await typeKey(browser, KEY);
      await openFolder(browser, folder.dir, folder.groups.length);

      await (await card(browser, 'forest')).$('.card-gen-btn').click();
      await browser.waitUntil(async () => (await statusOf(browser, 'forest')) === 'Ready',
        { timeout: 15000, timeoutMsg: `the draft did not arrive (${await statusOf(browser, 'forest')})` });
      const [draft] = fake.drafts();
      assert.equal(fake.drafts().length, 1);
      assert.equal(draft.key, KEY);
      assert.equal(draft.model, 'gemini-2.5-flash');
      // The preview went as a JPEG thumbnail of the group's raster file.
      assert.ok(draft.imageBytes > 500, `image of ${draft.imageBytes} bytes`);
      assert.equal(await statusOf(browser, 'Mountain Lake'), 'idle');
      const count = await browser.execute(() => JSON.parse(localStorage.getItem('tovrin_rpd_daily')));
      assert.deepEqual(count, { date: new Date().toISOString().slice(0, 10), count: 1 });

      fake.failure = { status: 500, message: 'The stand-in model is down' };
      await (await card(browser, 'river')).$('.card-gen-btn').click();
      await browser.waitUntil(async () => (await statusOf(browser, 'river')) === 'Error',
        { timeout: 15000, timeoutMsg: 'the failed draft did not show' });
      await browser.waitUntil(() => app.stderr().includes('Generation failed for river: '), { timeout: 5000 });
      const report = app.stderr().split('\n').find((line) => line.includes('Generation failed for river: '));
      assert.match(report, /The stand-in model is down/);
      assert.equal(await statusOf(browser, 'forest'), 'Ready');
      assert.ok(!app.stderr().includes(KEY));

      await sleep(300);
      shootWindow('drafts-card-statuses.png');
      await openModelsTab(browser);
      assert.equal(await browser.$('.quota-badge').getText(), '1 requests');
    });
  } finally {
    rmSync(folder.dir, { recursive: true, force: true });
    spawnSync('secret-tool', ['clear', 'item', 'gemini-api-key']);
  }
}));

// Five JPEG groups, each its own colours.
function makeFiveGroups() {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-five-'));
  const colours = [['#1e3a8a', '#f59e0b'], ['#14532d', '#84cc16'], ['#7c2d12', '#fdba74'], ['#312e81', '#22d3ee'], ['#3f3f46', '#fafafa']];
  colours.forEach(([from, to], index) => writePicture(join(dir, `snow-${index + 1}.jpg`), { from, to }));
  return dir;
}

test('a batch of five from the editor runs in pairs with pauses, and the editor shows the merged drafts', () => withDrafting(async ({ fake }) => {
  spawnSync('secret-tool', ['clear', 'item', 'gemini-api-key']);
  const dir = makeFiveGroups();
  const names = ['snow-1', 'snow-2', 'snow-3', 'snow-4', 'snow-5'];
  try {
    await withApp(async (app) => {
      const { browser } = app;
      await ready(browser);
      await typeKey(browser, KEY);
      // Russian interface: drafts come in English and Russian, and the editor shows both.
      await browser.execute(() => {
        const settings = JSON.parse(localStorage.getItem('tovrin_app_settings'));
        localStorage.setItem('tovrin_app_settings', JSON.stringify({ ...settings, uiLanguage: 'ru', appLanguage: 'EN_RU' }));
      });
      await openFolder(browser, dir, 5);
      await browser.$('.tool-btn').click();
      await browser.$('.magic-btn').click();
      await browser.waitUntil(async () => {
        const statuses = await Promise.all(names.map((name) => statusOf(browser, name)));
        return statuses.every((status) => status === 'Готово');
      }, { timeout: 30000, timeoutMsg: 'the batch did not finish' });

      // The stand-in's log: (1, 2) together, a pause of at least a second after both answered,
      // (3, 4) together, another pause, (5) alone.
      const drafts = fake.drafts().sort((a, b) => a.at - b.at);
      assert.equal(drafts.length, 5);
      const pairs = [drafts.slice(0, 2), drafts.slice(2, 4), drafts.slice(4)];
      for (const pair of pairs.slice(0, 2)) {
        assert.ok(pair[1].at < pair[0].answeredAt, `not sent together: ${JSON.stringify(pair)}`);
      }
      for (let i = 1; i < pairs.length; i++) {
        const previousEnd = Math.max(...pairs[i - 1].map((entry) => entry.answeredAt));
        const gap = pairs[i][0].at - previousEnd;
        assert.ok(gap >= 990, `pause of ${gap} ms before pair ${i + 1}`);
      }
      console.log('stand-in Gemini log (ms):', drafts.map(({ draftNumber, at, answeredAt }) => ({ draftNumber, at, answeredAt })));
      assert.ok(drafts.every((entry) => entry.key === KEY && entry.prompt.includes("Russian")),
        'the prompt did not ask for the Russian texts');

      // The editor shows each group's merged draft, in both languages. Title and description are
      // kept in sync (the default), so the service asks for no descriptions and the client
      // makes them from the titles.
      await (await card(browser, 'snow-3')).click();
      const titleEn = await browser.$('.metadata-panel .title-textarea').getValue();
      const n = /^Fox in the snow number ([1-5])$/.exec(titleEn)?.[1];
      assert.ok(n, `title ${titleEn}`);
      const texts = await browser.$$('.metadata-panel textarea').map((area) => area.getValue());
      assert.deepEqual(texts, [
        `Fox in the snow number ${n}`,
        `Лиса в снегу номер ${n}`,
        `Fox in the snow number ${n} for design.`,
        `Лиса в снегу номер ${n}`,
      ]);
      const clouds = await browser.$$('.metadata-panel .tag-cloud, .metadata-panel .keyword-cloud');
      const tags = await browser.$$('.metadata-panel .tag-text').map((tag) => tag.getText());
      assert.deepEqual(tags, ['fox', 'snow', 'winter', `draft${n}`, 'лиса', 'снег', 'зима'], `clouds: ${clouds.length}`);
      assert.equal(await browser.$('.metadata-panel .category-dropdown').getValue(), 'animals');
      await sleep(300);
      shootWindow('drafts-editor-merged.png');

      await openModelsTab(browser);
      assert.equal(await browser.$('.quota-badge').getText(), '5 запросов');
      await browser.$('.hollowmere-close-btn').click();

      // A failed draft from the editor: the group's status and the report on standard error.
      fake.failure = { status: 500, message: 'The stand-in model is down' };
      await (await card(browser, 'snow-1')).click();
      await browser.$('.magic-btn').click();
      await browser.waitUntil(async () => (await statusOf(browser, 'snow-1')) === 'Ошибка', { timeout: 15000 });
      await browser.waitUntil(() => app.stderr().includes('Generation failed for snow-1: '), { timeout: 5000 });
      assert.match(app.stderr(), /Generation failed for snow-1: [^\n]*The stand-in model is down/);
      assert.equal(await statusOf(browser, 'snow-2'), 'Готово');
      // The failed draft left the merged texts of the earlier one in place.
      assert.match(await browser.$('.metadata-panel .title-textarea').getValue(), /^Fox in the snow number [1-5]$/);
      assert.ok(!app.stderr().includes(KEY));
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
    spawnSync('secret-tool', ['clear', 'item', 'gemini-api-key']);
  }
}));
