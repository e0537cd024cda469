import { SERVICE_BASE_URL } from '../../appInfo';
import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { UpdateInfo } from '../../types';
import { downloadUpdate, installerAddress, nextProgress, noteItems, relaunchApp, releaseDateOf } from './updateSteps';
import { until } from '../../testUntil';

const offer = (fields: Partial<UpdateInfo>): UpdateInfo => ({ version: '1.1.0', ...fields });

afterEach(removeFakeHost);

describe('what the dialog shows of an offer', () => {
  it.each([
    ['a download address', { download_url: 'https://cdn.example/T.exe' }, 'https://cdn.example/T.exe'],
    ['none', {}, `${SERVICE_BASE_URL}/Tovrin_Setup.exe`],
    ['an empty one', { download_url: '' }, `${SERVICE_BASE_URL}/Tovrin_Setup.exe`],
  ])('installer address with %s', (_name, fields, address) => {
    expect(installerAddress(offer(fields))).toBe(address);
  });

  it.each([
    [{ release_date: '2026-09-15' }, '2026-09-15'],
    [{ release_date: 'soon' }, 'soon'],
    [{ release_date: '' }, '2026-08-01'],
    [{}, '2026-08-01'],
  ])('release date of %j is %j', (fields, date) => {
    expect(releaseDateOf(offer(fields))).toBe(date);
  });

  it.each([
    ['a list', ['Faster', 'Safer'], [{ text: 'Faster', checked: true }, { text: 'Safer', checked: true }]],
    ['an empty list', [], []],
    ['one text', 'All new', [{ text: 'All new', checked: false }]],
    ['no notes', undefined, [{ text: '', checked: false }]],
  ])('notes as %s', (_name, notes, items) => {
    expect(noteItems(offer({ notes }))).toEqual(items);
  });
});

describe('simulated progress', () => {
  it.each([
    [15, 0, 20],
    [15, 0.9999, 34],
    [15, 0.5, 27],
    [80, 0.9999, 90],
    [86, 0, 90],
    [90, 0, 90],
  ])('from %d with r = %d the next value is %d', (value, random, next) => {
    expect(nextProgress(value, random)).toBe(next);
  });

  it('never passes 90 however long the download takes', () => {
    let value = 15;
    for (let tick = 0; tick < 200; tick++) {
      const next = nextProgress(value, Math.random());
      expect(next - value).toBeLessThanOrEqual(19);
      expect(next).toBeLessThanOrEqual(90);
      value = next;
    }
    expect(value).toBe(90);
  });
});

describe('the commands', () => {
  it('a download sends installerUrl and answers with the command, a failure with its text', async () => {
    const host = installFakeHost(async (_name, args) => {
      if (args.installerUrl === 'bad') throw 'Downloaded file too small (3B), download corrupted';
      return null;
    });
    await expect(downloadUpdate('https://u.example/i.exe')).resolves.toBeNull();
    await expect(downloadUpdate('bad')).rejects.toBe('Downloaded file too small (3B), download corrupted');
    await expect(relaunchApp()).resolves.toBeNull();
    expect(host.mock.calls).toEqual([
      ['download_and_run_update', { installerUrl: 'https://u.example/i.exe' }],
      ['download_and_run_update', { installerUrl: 'bad' }],
      ['relaunch_app', {}],
    ]);
  });

  it('a second download waits until the first has answered, whichever way', async () => {
    const pending: Array<(fail: boolean) => void> = [];
    const host = installFakeHost(
      () => new Promise((resolve, reject) => pending.push((fail) => (fail ? reject('boom') : resolve(null)))),
    );
    const first = downloadUpdate('first');
    const second = downloadUpdate('second');
    const third = downloadUpdate('third');
    await until(() => expect(host).toHaveBeenCalledTimes(1));
    await new Promise((settle) => setTimeout(settle, 0));
    expect(host).toHaveBeenCalledTimes(1);
    pending[0](true);
    await expect(first).rejects.toBe('boom');
    await until(() => expect(host).toHaveBeenCalledTimes(2));
    expect(host.mock.calls[1][1]).toEqual({ installerUrl: 'second' });
    pending[1](false);
    await expect(second).resolves.toBeNull();
    await until(() => expect(host).toHaveBeenCalledTimes(3));
    pending[2](false);
    await expect(third).resolves.toBeNull();
  });
});
