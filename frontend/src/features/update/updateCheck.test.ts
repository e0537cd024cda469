import { SERVICE_BASE_URL } from '../../appInfo';
import { checkForUpdate, offersOtherVersion, updateRequestAddress, type FetchLike } from './updateCheck';

/** A service that answers every request with `status` and `body`, and records what it was asked. */
function fakeService(status: number, body: string) {
  return vi.fn<FetchLike>(async () => new Response(body, { status }));
}

afterEach(() => vi.restoreAllMocks());

describe('the request', () => {
  it('asks /api/update with the version and the language, URL-encoded, for JSON', async () => {
    const service = fakeService(200, '{}');
    await checkForUpdate('1.0.0', 'en', service);
    expect(service).toHaveBeenCalledTimes(1);
    const [address, init] = service.mock.calls[0];
    expect(address).toBe(`${SERVICE_BASE_URL}/api/update?version=1.0.0&lang=en`);
    expect(new Headers(init?.headers).get('Accept')).toBe('application/json');
    expect(updateRequestAddress('1.0 &x=1', 'r/u#')).toBe(`${SERVICE_BASE_URL}/api/update?version=1.0%20%26x%3D1&lang=r%2Fu%23`);
  });
});

describe('what an answer means', () => {
  const offer = { version: '1.1.0', notes: ['a', 'b'], download_url: 'https://x.example/i.exe' };
  it.each([
    ['another version', { data: offer }, 'offer', offer],
    ['an older version', { data: { version: '0.9.0' } }, 'offer', { version: '0.9.0' }],
    ['the same number with a v (texts differ)', { data: { version: 'v1.0.0' } }, 'offer', { version: 'v1.0.0' }],
    ['the running version', { data: { version: '1.0.0', notes: 'n' } }, 'latest', { version: '1.0.0', notes: 'n' }],
    ['information without a version', { data: { notes: 'n' } }, 'latest', { notes: 'n' }],
    ['an empty version', { data: { version: '' } }, 'latest', { version: '' }],
    ['no data', { success: true }, 'latest', undefined],
    ['null data', { data: null }, 'latest', undefined],
    ['empty data', { data: {} }, 'latest', undefined],
    ['data that is a list', { data: ['1.1.0'] }, 'latest', undefined],
    ['an answer that is a list', [{ version: '1.1.0' }], 'latest', undefined],
  ])('%s', async (_name, answer, kind, info) => {
    const outcome = await checkForUpdate('1.0.0', 'ru', fakeService(200, JSON.stringify(answer)));
    expect(outcome).toEqual(info === undefined ? { kind } : { kind, info });
  });

  it.each([
    ['an HTTP error status', () => fakeService(503, '{"data":{"version":"1.1.0"}}')],
    ['a redirect status that was not followed', () => fakeService(304, '')],
    ['a body that is not JSON', () => fakeService(200, '<html>busy</html>')],
    ['an empty body', () => fakeService(200, '')],
    ['an unreachable service', () => vi.fn<FetchLike>(async () => Promise.reject(new TypeError('Load failed')))],
  ])('%s is a failed check with a console warning', async (_name, service) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const outcome = await checkForUpdate('1.0.0', 'en', service());
    expect(outcome.kind).toBe('failed');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('Update check failed:');
    expect(warn.mock.calls[0][1]).toBe(outcome.kind === 'failed' ? outcome.error : undefined);
  });
});

describe('offersOtherVersion', () => {
  it.each([
    ['1.1.0', true],
    ['1.0.0', false],
    ['1.0.0 ', true],
    ['', false],
    [undefined, false],
    [110, false],
  ])('%j against 1.0.0: %s', (version, offered) => {
    expect(offersOtherVersion({ version } as never, '1.0.0')).toBe(offered);
  });
});
