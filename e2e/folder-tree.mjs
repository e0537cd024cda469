// Opens a folder in the program's folder tree the way a person does: the drive's arrow, the
// arrows of the folders on the way down, then the folder's own row.
import { sep } from 'node:path';

// An XPath text literal for any text.
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split("'").map((part) => `'${part}'`).join(`, "'", `)})`;
}

const nodeWith = (label) =>
  `div[@class='tree-node-wrapper'][div[contains(@class,'tree-node-row')]/span[@class='node-label' and .=${literal(label)}]]`;
export const driveNode = (label) => `//div[@class='file-tree-scroll']/${nodeWith(label)}`;
export const childNode = (parent, name) => `${parent}/div[@class='tree-children']/${nodeWith(name)}`;
export const rowOf = (node) => `${node}/div[contains(@class,'tree-node-row')]`;
export const arrowOf = (node) => `${rowOf(node)}/span[@class='node-arrow']`;

// The drive row whose mount path holds `dir` (labels read "mount path (volume name)").
async function driveFor(browser, dir) {
  const labels = await browser.waitUntil(async () => {
    const found = await browser.$$('.file-tree-scroll > .tree-node-wrapper > .tree-node-row .node-label');
    const texts = [];
    for (const label of found) texts.push(await label.getProperty('textContent'));
    return texts.length ? texts : false;
  }, { timeout: 10000, timeoutMsg: 'no drives in the tree' });
  const candidates = labels
    .map((label) => ({ label, mount: label.replace(/ \([^)]*\)$/, '') }))
    .filter(({ mount }) => dir === mount || dir.startsWith(mount.endsWith(sep) ? mount : mount + sep))
    .sort((a, b) => b.mount.length - a.mount.length);
  if (!candidates.length) throw new Error(`no drive of ${labels.join(', ')} holds ${dir}`);
  return candidates[0];
}

// Expands the nodes down to `dir` with their arrows and clicks the row of `dir` itself;
// `beforeRowClick` runs just before that click.
export async function openFolderInTree(browser, dir, { beforeRowClick } = {}) {
  const { label, mount } = await driveFor(browser, dir);
  const names = dir.slice(mount.length).split(sep).filter(Boolean);
  let node = driveNode(label);
  for (const name of names) {
    const expanded = await browser.$(`${node}/div[@class='tree-children']`).isExisting();
    if (!expanded) await browser.$(arrowOf(node)).click();
    node = childNode(node, name);
    await browser.$(node).waitForExist({ timeout: 10000, timeoutMsg: `no folder ${name} in the tree` });
  }
  const row = await browser.$(rowOf(node));
  await row.scrollIntoView();
  if (beforeRowClick) await beforeRowClick();
  await row.click();
  return node;
}
