// The update from the Version menu to the restarted program, against the maker's service
// (tovrin-service) on loopback with a release manifest offering 1.1.0 and a signed stand-in
// installer that records how it was started.
//
// The install script stops every process of this user whose executable has the program's name,
// so the program runs here from an install folder of its own under a name no other program on
// this machine has. Its build trusts a certificate file that these tests write.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { withApp, invoke, root, waitFor, sleep, newProfile, grabWindow, pictureDrawn, serviceBase } from './harness.mjs';
import { running } from './process-tree.mjs';

const updateBinary = process.env.TOVRIN_UPDATE_BIN ?? join(root, 'build-e2e', 'tovrin');
const trustedCaFile = process.env.TOVRIN_UPDATE_CA_FILE ?? join(root, 'build-e2e', 'update-test-ca.pem');
const serviceBinary = process.env.TOVRIN_SERVICE_BIN ?? join(root, 'build', 'service', 'tovrin-service');
const PUBLISHER = 'Hollowmere';
const NOTES = ['Faster drafts', 'Ukrainian interface'];
const INSTALLER_FILE = 'Tovrin_Update_Setup.exe';

// ---- the program's own copy, keys and installer ---------------------------------------------------

function openssl(...args) {
  execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A root that the test build trusts (written to its CA file) and a code-signing certificate of
// the expected publisher issued by it.
function makeSigner(folder) {
  const at = (name) => join(folder, name);
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', at('root.key'),
    '-out', at('root.pem'), '-days', '2', '-subj', '/CN=Tovrin Update Test Root',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', at('signer.key'),
    '-out', at('signer.csr'), '-subj', `/O=Tovrin Tests/CN=${PUBLISHER}`);
  writeFileSync(at('signer.ext'),
    'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n');
  openssl('x509', '-req', '-in', at('signer.csr'), '-CA', at('root.pem'), '-CAkey', at('root.key'), '-set_serial', '7',
    '-days', '2', '-extfile', at('signer.ext'), '-out', at('signer.pem'));
  writeFileSync(trustedCaFile, readFileSync(at('root.pem')));
  return { certificate: at('signer.pem'), key: at('signer.key') };
}

// A shell script of more than 1,000,000 bytes that writes its arguments, NUL-separated, to
// `record`, signed as the maker signs installers.
function signedInstaller(folder, record, signer) {
  let script = `#!/bin/sh\nprintf '%s\\0' "$@" > '${record}'\nexit 0\n`;
  script += `#${'x'.repeat(1_100_000 - script.length - 2)}\n`;
  writeFileSync(join(folder, 'installer.sh'), script);
  const run = spawnSync('bash', [join(root, 'scripts', 'sign-installer.sh'), '--cert', signer.certificate, '--key',
    signer.key, join(folder, 'installer.sh'), join(folder, 'installer.signed')], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return readFileSync(join(folder, 'installer.signed'));
}

// Everything one test needs, in one folder: the installed copy, its temporary folder, the
// installer and what records its start.
function prepare() {
  assert.ok(existsSync(updateBinary), `${updateBinary} is missing: scripts/test.sh builds it in build-e2e`);
  const top = mkdtempSync(join(tmpdir(), 'tovrin-e2e-update-'));
  const installDir = join(top, 'install');
  mkdirSync(installDir);
  // At most 15 bytes, so the kernel's command name is the whole file name.
  const exe = join(installDir, `tovupd${randomBytes(4).toString('hex')}`);
  copyFileSync(updateBinary, exe);
  chmodSync(exe, 0o755);
  const temp = join(top, 'tmp');
  mkdirSync(temp, { mode: 0o700 });
  const keys = join(top, 'keys');
  mkdirSync(keys);
  const record = join(top, 'installer-ran-with');
  const installer = signedInstaller(keys, record, makeSigner(keys));
  return { top, installDir, exe, temp, record, installer, downloaded: join(temp, INSTALLER_FILE) };
}

// ---- the service ---------------------------------------------------------------------------------

// Runs tovrin-service at the address the test build asks, offering `manifest` and `installer`
// (both read afresh on every request).
async function startService({ manifest, installer }) {
  assert.ok(existsSync(serviceBinary), `${serviceBinary} is missing: the main build makes it`);
  const folder = mkdtempSync(join(tmpdir(), 'tovrin-e2e-service-'));
  writeFileSync(join(folder, 'release-manifest.json'), JSON.stringify(manifest));
  writeFileSync(join(folder, 'Tovrin_Setup.exe'), installer);
  const base = new URL(serviceBase);
  const service = spawn(serviceBinary, [
    '--config', join(root, 'service', 'config', 'service.json'), '--listen', base.hostname, '--port', base.port,
    '--manifest', join(folder, 'release-manifest.json'), '--installer', join(folder, 'Tovrin_Setup.exe'),
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  service.stderr.on('data', (chunk) => { log += chunk; });
  const ended = new Promise((resolve) => service.once('exit', resolve));
  const close = async () => {
    service.kill('SIGTERM');
    await ended;
    rmSync(folder, { recursive: true, force: true });
  };
  try {
    await waitFor(async () => {
      if (service.exitCode !== null) throw new Error(`tovrin-service ended: ${log}`);
      try {
        return (await fetch(`${serviceBase}/api/update?version=0&lang=en`)).ok;
      } catch { return false; }
    }, 10000, `tovrin-service on ${serviceBase}`);
  } catch (error) {
    await close();
    throw error;
  }
  return { close, log: () => log };
}

// ---- processes and windows -----------------------------------------------------------------------

// The running processes whose executable is `exe`.
function processesOf(exe) {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '') === exe && running(pid);
    } catch { return false; }
  });
}

function windowOf(pid) {
  const run = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  const ids = run.stdout.trim().split('\n').filter(Boolean);
  return ids.length ? ids[ids.length - 1] : null;
}

function endProcess(pid) {
  if (!pid || !running(pid)) return;
  try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
}

// The driver's own screenshot hangs in this WebKit build, so the window is grabbed from X.
// False while the window shows nothing yet.
function shot(pid, name) {
  return pictureDrawn(grabWindow(name, windowOf(pid)));
}

function shoot(pid, name) {
  assert.ok(shot(pid, name), `${name} is empty`);
}

// ---- the page -------------------------------------------------------------------------------------

const textOf = (browser, selector) =>
  browser.execute((selector) => document.querySelector(selector)?.textContent ?? null, selector);
const textsOf = (browser, selector) =>
  browser.execute((selector) => Array.from(document.querySelectorAll(selector), (node) => node.textContent), selector);
const present = (browser, selector) => browser.execute((selector) => !!document.querySelector(selector), selector);

async function until(browser, check, what, timeout = 20000) {
  await browser.waitUntil(check, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

async function checkForUpdates(browser) {
  await until(browser, () => present(browser, '.custom-titlebar .menu-item'), 'the title bar');
  await browser.$('.menu-item[data-menu="version"]').click();
  await browser.$('//div[contains(@class,"dropdown-menu")]//*[contains(@class,"dropdown-item")][contains(.,"Check for updates...")]').click();
  await until(browser, () => present(browser, '.update-modal-box'), 'the update dialog');
}

const tempFor = (setup) => ({ TMPDIR: setup.temp });

// ---- the tests ------------------------------------------------------------------------------------

test('Version > check offers 1.1.0, Update Now downloads and checks it, Relaunch installs it, stops every copy and starts the program again', async () => {
  const setup = prepare();
  const service = await startService({
    manifest: {
      version: '1.1.0',
      release_date: '2026-09-01',
      notes: { en: NOTES, ru: ['Черновики быстрее', 'Украинский интерфейс'] },
      download_url: `${serviceBase}/Tovrin_Setup.exe`,
    },
    installer: setup.installer,
  });
  const profile = newProfile();
  let second;
  let secondEnded;
  let restarted;
  try {
    await withApp(async (app) => {
      const { browser } = app;
      await checkForUpdates(browser);
      assert.equal(await textOf(browser, '.update-modal-title'), 'Tovrin Update Available');
      assert.equal(await textOf(browser, '.version-pill-group'), 'v1.0.0➔v1.1.0');
      assert.equal(await textOf(browser, '.release-date'), '2026-09-01');
      assert.deepEqual(await textsOf(browser, '.notes-list li'), NOTES);
      assert.equal(await textOf(browser, '.primary-update-btn'), 'Update Now (v1.1.0)');
      shoot(app.appPid(), 'update-dialog-offer.png');

      // The download from loopback is over before a picture could be taken: the page records
      // what the dialog showed on the way.
      await browser.execute(() => {
        window.__updateDialogSeen = [];
        const record = () => {
          const button = document.querySelector('.primary-update-btn');
          const progress = document.querySelector('.download-progress-box .progress-info span:last-child');
          window.__updateDialogSeen.push({ button: button?.textContent, disabled: button?.disabled, progress: progress?.textContent });
        };
        new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      await browser.$('.primary-update-btn').click();
      await until(browser, () => present(browser, '.update-success-banner'), 'the finished download');
      assert.equal(await textOf(browser, '.update-success-banner'), 'Update downloaded! Click below to install.');
      assert.equal(await textOf(browser, '.toast-notification'), 'Update installed in background! Restart Tovrin to apply.');
      assert.equal(await textOf(browser, '.primary-update-btn'), 'Relaunch Tovrin');
      assert.equal(await textOf(browser, '.secondary-action-btn'), 'Close');
      assert.equal(await present(browser, '.download-progress-box'), false);
      assert.deepEqual(readFileSync(setup.downloaded), setup.installer);
      assert.equal(existsSync(setup.record), false, 'the installer ran before the relaunch');
      shoot(app.appPid(), 'update-dialog-finished.png');
      const seen = await browser.execute(() => window.__updateDialogSeen);
      assert.ok(seen.some((state) => state.progress === '15%' && state.button === 'Installing... 15%' && state.disabled),
        `the download's progress was not shown: ${JSON.stringify(seen)}`);
      assert.ok(seen.every((state) => state.progress == null || /^(1[5-9]|[2-8]\d|90)%$/.test(state.progress)),
        JSON.stringify(seen));

      // A second copy of the program, started by hand: the update stops it too.
      second = spawn(setup.exe, [], {
        env: { ...process.env, ...tempFor(setup), XDG_DATA_HOME: join(profile, 'data'), XDG_CACHE_HOME: join(profile, 'cache'),
          WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
        stdio: 'ignore',
      });
      secondEnded = new Promise((resolve) => second.once('exit', (code, signal) => resolve({ code, signal })));
      await waitFor(() => windowOf(second.pid), 20000, 'the second copy\'s window');

      const first = app.appPid();
      browser.$('.primary-update-btn').click().catch(() => {});  // the program ends under the click
      assert.equal(await app.waitForExit(20000), 0);
      const stillRunning = delay(20000, 'the second copy still runs', { ref: false });
      assert.deepEqual(await Promise.race([secondEnded, stillRunning]), { code: null, signal: 'SIGKILL' });
      await waitFor(() => existsSync(setup.record), 20000, 'the installer');
      assert.deepEqual(readFileSync(setup.record, 'utf8').split('\0').slice(0, -1), ['/S', `/_?=${setup.installDir}`]);

      restarted = await waitFor(() => processesOf(setup.exe).find((pid) => pid !== first && pid !== second.pid), 20000,
        'the program to start again');
      await waitFor(() => windowOf(restarted), 30000, 'the restarted program\'s window');
      await waitFor(() => shot(restarted, 'update-restarted.png'), 30000, 'the restarted program to draw its window');
    }, { binary: setup.exe, env: tempFor(setup) });
  } finally {
    endProcess(restarted);
    if (second) endProcess(second.pid);
    for (const pid of processesOf(setup.exe)) endProcess(pid);
    await service.close();
    rmSync(setup.top, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  }
});

test('a tampered installer is refused after the download and again at the relaunch, and nothing runs', async () => {
  const setup = prepare();
  const tampered = Buffer.from(setup.installer);
  tampered[500] ^= 0x01;  // a byte of the padding: the script would still run and record
  // No download address in the offer: the service's own installer file is fetched.
  const service = await startService({ manifest: { version: '1.1.0', notes: 'One text' }, installer: tampered });
  try {
    await withApp(async (app) => {
      const { browser } = app;
      await checkForUpdates(browser);
      assert.deepEqual(await textsOf(browser, '.notes-list li'), ['One text']);
      assert.equal(await textOf(browser, '.release-date'), '2026-08-01');
      await browser.$('.primary-update-btn').click();
      const refusal = `Installer signature is not valid or not from the expected publisher: ${setup.downloaded}`;
      await until(browser, async () => (await textOf(browser, '.toast-notification')) === `Auto-update failed: ${refusal}`,
        'the refusal toast');
      assert.equal(await textOf(browser, '.primary-update-btn'), 'Update Now (v1.1.0)');
      assert.equal(await present(browser, '.download-progress-box'), false);
      assert.equal(await present(browser, '.update-success-banner'), false);
      shoot(app.appPid(), 'update-dialog-refused.png');
      assert.deepEqual(readFileSync(setup.downloaded), tampered);

      assert.deepEqual(await invoke(browser, 'relaunch_app', {}), { ok: false, rejection: refusal });
      await sleep(4000);  // longer than the install script would wait before it runs the installer
      assert.equal(app.exitCode(), null);
      assert.ok(running(app.appPid()), 'the program ended');
      assert.equal(existsSync(setup.record), false, 'the tampered installer ran');
    }, { binary: setup.exe, env: tempFor(setup) });
  } finally {
    for (const pid of processesOf(setup.exe)) endProcess(pid);
    await service.close();
    rmSync(setup.top, { recursive: true, force: true });
  }
});
