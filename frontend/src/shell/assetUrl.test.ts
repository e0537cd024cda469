import { assetUrl } from './assetUrl';

describe('assetUrl', () => {
  it.each([
    ['/tmp/a.jpg', 'asset://localhost/%2Ftmp%2Fa.jpg'],
    ['/tmp/Mountain Lake.jpg', 'asset://localhost/%2Ftmp%2FMountain%20Lake.jpg'],
    ['/tmp/Лиса.jpg', 'asset://localhost/%2Ftmp%2F%D0%9B%D0%B8%D1%81%D0%B0.jpg'],
    // Characters that would end the path or start a query or fragment stay inside it.
    ['/tmp/a#1?b=%25.png', 'asset://localhost/%2Ftmp%2Fa%231%3Fb%3D%2525.png'],
    ['C:\\Photos\\x.jpg', 'asset://localhost/C%3A%5CPhotos%5Cx.jpg'],
  ])('%j', (path, url) => {
    expect(assetUrl(path)).toBe(url);
    expect(decodeURIComponent(url!.slice('asset://localhost/'.length))).toBe(path);
  });

  it.each([
    ['an empty path', ''],
    ['a lone surrogate', '/tmp/\uD800.jpg'],
  ])('%s has no address', (_name, path) => {
    expect(assetUrl(path)).toBeNull();
  });
});
