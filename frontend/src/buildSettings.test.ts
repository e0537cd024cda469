import { GEMINI_API_BASE_URL, SERVICE_BASE_URL } from './appInfo';
import { baseAddress, contentSecurityPolicy } from './buildSettings';

describe('base addresses', () => {
  it.each([
    ['http://127.0.0.1:8737', 'http://127.0.0.1:8737'],
    ['http://127.0.0.1:8737/', 'http://127.0.0.1:8737'],
    ['http://localhost:9000', 'http://localhost:9000'],
    ['http://[::1]:9000/', 'http://[::1]:9000'],
    ['https://generativelanguage.googleapis.com', 'https://generativelanguage.googleapis.com'],
    ['HTTPS://Drafts.Example.COM:443/tovrin/', 'https://drafts.example.com/tovrin'],
  ])('%s is used as %s', (text, base) => {
    expect(baseAddress('SETTING', text)).toBe(base);
  });

  it.each([
    ['no address', 'drafts.example.com', 'is not an absolute web address'],
    ['plain http to another machine', 'http://drafts.example.com', 'must be https unless it names this machine'],
    ['a loopback look-alike', 'http://127.0.0.1.evil.example', 'must be https unless'],
    ['another scheme', 'ftp://drafts.example.com', 'must be an https address'],
    ['credentials', 'https://user:pw@drafts.example.com', 'must not carry a user name'],
    ['a query', 'https://drafts.example.com/?a=1', 'must not carry a query'],
    ['an empty fragment', 'https://drafts.example.com/#', 'must not carry a query or fragment'],
    ['a separator of the policy', 'https://drafts.example.com/a;b', 'a content policy cannot hold'],
  ])('%s is refused', (_case, text, why) => {
    expect(() => baseAddress('TOVRIN_SERVICE_BASE_URL', text)).toThrow(`TOVRIN_SERVICE_BASE_URL "${text}" `);
    expect(() => baseAddress('TOVRIN_SERVICE_BASE_URL', text)).toThrow(why);
  });
});

describe('content policy', () => {
  const directives = (policy: string) => Object.fromEntries(policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]));

  it.each([
    ['http://127.0.0.1:8737', 'https://generativelanguage.googleapis.com', ['http://127.0.0.1:8737', 'https://generativelanguage.googleapis.com']],
    // A base with a path admits that path and what lies below it, not the whole host.
    ['https://api.example.com/tovrin', 'https://generativelanguage.googleapis.com', ['https://api.example.com/tovrin/', 'https://generativelanguage.googleapis.com']],
    ['https://same.example.com', 'https://same.example.com', ['https://same.example.com']],
  ])('service %s and Google %s are the only connections', (service, google, sources) => {
    expect(directives(contentSecurityPolicy(service, google))['connect-src']).toEqual(sources);
  });

  // Scripts, styles and fonts only from the app's own files (never inline, never from the asset
  // scheme, which serves the folder's pictures), and nothing that no directive names.
  it('admits scripts, styles and data only from the app itself and pictures also from the asset scheme', () => {
    expect(directives(contentSecurityPolicy('http://127.0.0.1:8737', 'https://generativelanguage.googleapis.com'))).toEqual({
      'default-src': ["'none'"],
      'script-src': ["'self'"],
      'style-src': ["'self'"],
      'font-src': ["'self'"],
      'img-src': ["'self'", 'asset:', 'data:'],
      'connect-src': ['http://127.0.0.1:8737', 'https://generativelanguage.googleapis.com'],
      'base-uri': ["'none'"],
      'form-action': ["'none'"],
    });
  });

  it('the default build uses the local service and Google published address', () => {
    expect(SERVICE_BASE_URL).toBe('http://127.0.0.1:8737');
    expect(GEMINI_API_BASE_URL).toBe('https://generativelanguage.googleapis.com');
  });
});
