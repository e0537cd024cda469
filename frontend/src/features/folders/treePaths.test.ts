import { normalTreePath, treePlaceOf } from './treePaths';

describe('normalTreePath', () => {
  it.each([
    ['D:\\Photos\\Set1\\', 'd:/photos/set1'],
    ['/home/Ann/', '/home/ann'],
    ['/home/ann//', '/home/ann/'],
    ['/', '/'],
    ['\\', '/'],
    ['C:\\', 'c:'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    ['/ФОТО/Лиса', '/фото/лиса'],
  ])('%j becomes %j', (path, normal) => {
    expect(normalTreePath(path)).toBe(normal);
  });
});

describe('treePlaceOf', () => {
  it.each([
    ['the open folder itself', 'D:\\Photos\\Set1', 'D:\\Photos\\Set1', 'open'],
    ['the same folder in another case and separator', 'd:/photos/set1/', 'D:\\Photos\\Set1', 'open'],
    ['a drive root that is the open folder', 'D:\\', 'd:\\', 'open'],
    ['the drive above it', 'D:\\', 'D:\\Photos\\Set1', 'ancestor'],
    ['the folder above it', 'D:\\Photos', 'D:\\Photos\\Set1', 'ancestor'],
    ['a sibling beginning with the same letters', 'D:\\Photos2', 'D:\\Photos\\Set1', 'other'],
    ['a folder below it', 'D:\\Photos\\Set1\\Raw', 'D:\\Photos\\Set1', 'other'],
    ['another drive', 'E:\\', 'D:\\Photos', 'other'],
    ['any node while no folder is open', 'D:\\', '', 'other'],
    ['the root of a Unix tree above a folder', '/', '/tmp/set', 'ancestor'],
    ['a Unix folder above a folder', '/tmp', '/tmp/set', 'ancestor'],
    ['a Unix root that is open', '/', '/', 'open'],
    ['a Unix folder beside the open one', '/tmp2', '/tmp/set', 'other'],
  ])('%s', (_name, node, open, place) => {
    expect(treePlaceOf(node, open)).toBe(place);
  });
});
