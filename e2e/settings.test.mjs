// The settings dialog in the real window: its four tabs, a theme family and a language that
// survive a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, shootWindow, newProfile, sleep } from './harness.mjs';

async function ready(browser) {
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.custom-titlebar .menu-item')),
    { timeout: 10000, timeoutMsg: 'the title bar did not render' });
}

async function openSettingsFromRail(browser) {
  await browser.$('.nav-rail [title="Settings..."], .nav-rail [title="Налаштування..."], .nav-rail [title="Настройки..."]').click();
  await browser.$('.hollowmere-modal-box').waitForExist({ timeout: 5000 });
}

async function showTab(browser, index) {
  const tabs = await browser.$$('.tab-nav-item');
  await tabs[index].click();
  await browser.waitUntil(async () => (await tabs[index].getAttribute('class')).includes('active'), { timeout: 3000 });
  await sleep(250);
}

const rootStyle = (browser, property) =>
  browser.execute((property) => getComputedStyle(document.documentElement).getPropertyValue(property).trim(), property);

test('the settings dialog: its four tabs, and a theme family and a language that survive a restart', async () => {
  const profile = newProfile();
  await withApp(async ({ browser }) => {
    await ready(browser);
    await openSettingsFromRail(browser);
    assert.deepEqual(await browser.$$('.tab-nav-item').map((tab) => tab.getText()), ['Appearance', 'AI Models', 'Language', 'Support']);
    await sleep(300);
    shootWindow('settings-appearance-dark.png');
    await showTab(browser, 1);
    assert.equal(await browser.$('.quota-badge').getText(), '0 requests');
    shootWindow('settings-models.png');
    await showTab(browser, 2);
    shootWindow('settings-language.png');
    await showTab(browser, 3);
    assert.equal(await browser.$('.support-link-btn').getText(), 'Contact Telegram Support');
    shootWindow('settings-support.png');

    await showTab(browser, 0);
    await browser.$('.setting-card-row .settings-dropdown').selectByAttribute('value', 'light');
    await browser.waitUntil(async () => (await rootStyle(browser, '--bg-sidebar')) === '#f0f1f2',
      { timeout: 3000, timeoutMsg: 'the light colours were not derived' });
    assert.equal(await browser.execute(() => document.documentElement.dataset.theme), 'light');
    await showTab(browser, 2);
    await browser.$('.tab-pane .settings-dropdown').selectByAttribute('value', 'uk');
    await browser.waitUntil(async () => (await browser.$('.tab-sidebar-title').getText()) === 'Налаштування', { timeout: 3000 });
    await showTab(browser, 0);
    shootWindow('settings-appearance-light-uk.png');
    await browser.$('.hollowmere-close-btn').click();
    await browser.$('.hollowmere-modal-box').waitForExist({ reverse: true, timeout: 3000 });
  }, { profile });

  await withApp(async ({ browser }) => {
    await ready(browser);
    const stored = await browser.execute(() => JSON.parse(localStorage.getItem('tovrin_app_settings')));
    assert.equal(stored.theme, 'light');
    assert.equal(stored.uiLanguage, 'uk');
    assert.equal(stored.appLanguage, 'EN_UK');
    assert.deepEqual(await browser.$$('.custom-titlebar .menu-item').map((item) => item.getText()), ['Файл', 'Версія', 'Вигляд', 'Вікно']);
    await browser.waitUntil(async () => (await rootStyle(browser, '--bg-sidebar')) === '#f0f1f2', { timeout: 3000 });
    assert.equal(await browser.execute(() => getComputedStyle(document.body).backgroundColor), 'rgb(248, 249, 250)');
    await openSettingsFromRail(browser);
    assert.equal(await browser.$('.setting-card-row .settings-dropdown').getValue(), 'light');
  }, { profile });
});
