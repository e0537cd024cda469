// The parts of the program's page the tests reach as a person does: the grid's cards by their
// names, the batch toolbar's buttons by their texts, and a text field typed over.
import { Key } from 'webdriverio';

// The names on the grid's cards, in the grid's order.
export const cardNames = (browser) =>
  browser.execute(() => Array.from(document.querySelectorAll('.image-card .file-name'), (name) => name.textContent));
export const card = (browser, name) => browser.$(`//div[contains(@class,'image-card')][.//span[@class='file-name' and .='${name}']]`);
export const toolbarButton = (browser, text) => browser.$(`//div[@class='batch-toolbar']//button[normalize-space(.)='${text}']`);

// Clicks into a text field, selects what it holds and types over it. The driver's key actions
// drop the second of two equal keys in a row, so typed texts have none.
export async function typeOver(browser, field, text) {
  await field.click();
  await browser.keys([Key.Ctrl, 'a']);
  await browser.keys(Key.Backspace);
  if (text) await browser.keys(text);
}
