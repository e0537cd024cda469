// Files the page hands over as downloads, saved into the user's download folder by the host:
// one the page names nothing is saved as "download", one that fails leaves no file there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp, waitFor } from './harness.mjs';

// Starts a download from the page itself, as the page's own code does.
function offer(browser, { href, blob, name }) {
  return browser.execute((href, blob, name) => {
    const link = document.createElement('a');
    link.href = blob === null ? href : URL.createObjectURL(new Blob([blob], { type: 'text/csv' }));
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
  }, href ?? null, blob ?? null, name);
}

test('a page download without a name is saved as "download"; one that fails leaves no file', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'tovrin-e2e-home-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const downloads = join(home, 'Downloads');
  mkdirSync(join(home, 'config'));
  writeFileSync(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  await withApp(async (app) => {
    const { browser } = app;
    await offer(browser, { blob: 'Filename,Title\r\n', name: '' });
    await waitFor(() => existsSync(join(downloads, 'download')), 10000, 'the unnamed download in the folder');
    assert.equal(readFileSync(join(downloads, 'download'), 'utf8'), 'Filename,Title\r\n');

    // Data the web view cannot decode: the download fails once it has begun.
    await offer(browser, { href: 'data:text/csv;base64,@@@', name: 'broken.csv' });
    await waitFor(() => /Failed to save the download/.test(app.stderr()), 10000, 'the failure on standard error');
    assert.match(app.stderr(), /Failed to save the download download: /);
    // Downloads end in the order they began: once a later one is saved, the failed one is done.
    await offer(browser, { blob: 'later', name: '' });
    await waitFor(() => existsSync(join(downloads, 'download (1)')), 10000, 'the later download in the folder');
    assert.deepEqual(readdirSync(downloads).sort(), ['download', 'download (1)']);
  }, { env: { XDG_CONFIG_HOME: join(home, 'config') } });
});
