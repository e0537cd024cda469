// The user's API key in the real program: typed into its dialog, kept in the Secret Service of
// the test session (scripts/test.sh runs these tests inside a private, unlocked keyring), moved
// out of local storage, held for the run when no Secret Service is there; and the page's
// connection policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp, newProfile, serviceBase, sleep, waitFor } from './harness.mjs';

const KEY = 'AIzaSyE2E-test-key_0123456789abcdefgh';
const ITEM = ['item', 'gemini-api-key'];

// The entry as another client of the Secret Service sees it; null when there is none.
function keyringEntry() {
  const run = spawnSync('secret-tool', ['lookup', ...ITEM], { encoding: 'utf8' });
  return run.status === 0 ? run.stdout : null;
}
function clearKeyring() {
  spawnSync('secret-tool', ['clear', ...ITEM]);
}

async function ready(browser) {
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.nav-rail .nav-btn')),
    { timeout: 10000, timeoutMsg: 'the navigation rail did not render' });
}

async function openKeyDialog(browser) {
  await browser.$('.nav-rail .nav-btn').click();
  await browser.$('.modal-input').waitForExist({ timeout: 5000 });
  return browser.$('.modal-input');
}

async function saveKey(browser, key) {
  const field = await openKeyDialog(browser);
  // Typed as a user types, so the page sees every change (a cleared value alone it would not).
  await field.setValue(key || 'x');
  if (!key) await browser.keys(['Backspace']);
  assert.equal(await field.getValue(), key);
  await browser.$('.modal-btn.primary').click();
  await browser.$('.modal-input').waitForExist({ reverse: true, timeout: 3000 });
}

const localStorageText = (browser) =>
  browser.execute(() => Object.keys(localStorage).map((key) => `${key}=${localStorage.getItem(key)}`).join('\n'));

test('a key typed into the dialog lives in the Secret Service, comes back after a restart, and an empty one removes it', async () => {
  clearKeyring();
  const profile = newProfile();
  await withApp(async (app) => {
    const { browser } = app;
    await ready(browser);
    await saveKey(browser, `  ${KEY}  `);
    await waitFor(() => keyringEntry() === KEY, 5000, 'the key in the keyring');
    assert.ok(!(await localStorageText(browser)).includes(KEY), 'the key is in local storage');
    assert.ok(!app.stderr().includes(KEY), 'the key is in the log');
  }, { profile });

  await withApp(async (app) => {
    const { browser } = app;
    await ready(browser);
    // The dialog's field starts as the key held, read from the keyring at start.
    await browser.waitUntil(async () => (await (await openKeyDialog(browser)).getValue()) === KEY,
      { timeout: 5000, timeoutMsg: 'the stored key did not come back' });
    await browser.$('.modal-btn.secondary').click();
    await saveKey(browser, '');
    await waitFor(() => keyringEntry() === null, 5000, 'the entry to be removed');
    assert.ok(!app.stderr().includes(KEY));
  }, { profile });
});

test('a key left in local storage by an earlier version is moved into the Secret Service', async () => {
  clearKeyring();
  await withApp(async (app) => {
    const { browser } = app;
    await ready(browser);
    await browser.execute((key) => {
      localStorage.setItem('tovrin_gemini_api_key', '');
      localStorage.setItem('larkspire_gemini_api_key', key);
      location.reload();
    }, KEY);
    await ready(browser);
    await waitFor(() => keyringEntry() === KEY, 5000, 'the moved key in the keyring');
    await browser.waitUntil(async () => !(await localStorageText(browser)).includes('gemini_api_key'),
      { timeout: 5000, timeoutMsg: 'the old entries were not removed' });
    assert.equal(await (await openKeyDialog(browser)).getValue(), KEY);
  });
  clearKeyring();
});

// A session bus of its own on which no Secret Service runs or can be started.
async function busWithoutSecretService() {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-bus-'));
  writeFileSync(join(dir, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>`);
  const daemon = spawn('dbus-daemon', ['--nofork', '--print-address=1', `--config-file=${join(dir, 'bus.conf')}`],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  let address = '';
  daemon.stdout.on('data', (chunk) => { address += chunk; });
  await waitFor(() => address.includes('\n'), 5000, 'the bus address');
  return {
    address: address.trim(),
    async stop() {
      daemon.kill('SIGTERM');
      await new Promise((resolve) => (daemon.exitCode !== null ? resolve() : daemon.once('exit', resolve)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

test('without a Secret Service the user is told once and the key is held for this run only', async () => {
  const bus = await busWithoutSecretService();
  const profile = newProfile();
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  try {
    await withApp(async (app) => {
      const { browser } = app;
      await ready(browser);
      await saveKey(browser, KEY);
      const toast = await browser.$('.toast-notification');
      await toast.waitForExist({ timeout: 5000 });
      assert.match(await toast.getText(), /No system keyring \(Secret Service\) is available: the API key is kept only until Tovrin closes\./);
      await toast.waitForExist({ reverse: true, timeout: 8000 });
      // Held for this run: the dialog shows it; a second save says nothing more.
      assert.equal(await (await openKeyDialog(browser)).getValue(), KEY);
      await browser.$('.modal-btn.primary').click();
      await sleep(1500);
      assert.equal(await browser.$('.toast-notification').isExisting(), false);
      const log = app.stderr();
      assert.equal(log.split('Credential store not available').length - 1, 1, log);
      assert.ok(!log.includes(KEY));
      assert.ok(!(await localStorageText(browser)).includes(KEY));
    }, { profile, env });

    await withApp(async ({ browser }) => {
      await ready(browser);
      await sleep(500);
      assert.equal(await (await openKeyDialog(browser)).getValue(), '');
    }, { profile, env });
  } finally {
    await bus.stop();
  }
});

// Answers every request with CORS headers for the page and records what reached it.
async function listen(port) {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push(request.url);
    response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    response.end('{"success":true,"data":[]}');
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(port, '127.0.0.1', resolve));
  return { seen, port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('the page connects to the generation service and to nothing else', async () => {
  const service = await listen(Number(new URL(serviceBase).port));
  const stranger = await listen(0);
  try {
    await withApp(async ({ browser }) => {
      await ready(browser);
      const attempt = (url) => browser.executeAsync((url, done) => {
        fetch(url).then((r) => r.text().then((body) => done(`ok ${body}`)), (error) => done(`refused ${error.name}`));
      }, url);
      assert.equal(await attempt(`${serviceBase}/api/models?user_gemini_key=x`), 'ok {"success":true,"data":[]}');
      assert.match(await attempt(`http://127.0.0.1:${stranger.port}/steal`), /^refused/);
      assert.match(await attempt('https://example.com/'), /^refused/);
    });
    assert.deepEqual(service.seen, ['/api/models?user_gemini_key=x']);
    assert.deepEqual(stranger.seen, []);
  } finally {
    await service.close();
    await stranger.close();
  }
});
