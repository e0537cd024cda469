import { SERVICE_BASE_URL } from './appInfo';
import { baseAddress } from './buildSettings';

describe('the service base address', () => {
  it.each([
    ['http://127.0.0.1:8737', 'http://127.0.0.1:8737'],
    ['http://127.0.0.1:8737/', 'http://127.0.0.1:8737'],
    ['http://localhost:9000', 'http://localhost:9000'],
    ['http://[::1]:9000/', 'http://[::1]:9000'],
    ['HTTPS://Updates.Example.COM:443/tovrin/', 'https://updates.example.com/tovrin'],
  ])('%s is used as %s', (text, base) => {
    expect(baseAddress('SETTING', text)).toBe(base);
  });

  it.each([
    ['no address', 'updates.example.com', 'is not an absolute web address'],
    ['plain http to another machine', 'http://updates.example.com', 'must be https unless it names this machine'],
    ['a loopback look-alike', 'http://127.0.0.1.evil.example', 'must be https unless'],
    ['another scheme', 'file:///srv/updates', 'must be an https address'],
    ['credentials', 'https://user:pw@updates.example.com', 'must not carry a user name'],
    ['a query', 'https://updates.example.com/?a=1', 'must not carry a query'],
    ['an empty fragment', 'https://updates.example.com/#', 'must not carry a query or fragment'],
  ])('%s is refused', (_case, text, why) => {
    expect(() => baseAddress('TOVRIN_SERVICE_BASE_URL', text)).toThrow(`TOVRIN_SERVICE_BASE_URL "${text}" ${why}`);
  });

  it('the default build asks the service on this machine', () => {
    expect(SERVICE_BASE_URL).toBe('http://127.0.0.1:8737');
  });
});
