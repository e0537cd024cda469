// A stand-in ExifTool for the end-to-end tests, put first on the program's search path: it
// answers `-ver` as the real one does, then marks that it started and waits there until the
// test lets it go, and then hands over to the real one. An endless one never goes on, for a
// test that ends the program while ExifTool works for it.
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// Makes the stand-in in folders `marks` and `bin` under `top`; `env` is what the program must
// be started with to find it.
export function holdExiftool(top, { endless = false } = {}) {
  const marks = join(top, 'marks');
  const bin = join(top, 'bin');
  for (const made of [marks, bin]) mkdirSync(made);
  const path = join(bin, 'exiftool');
  writeFileSync(path, [
    '#!/bin/sh',
    '[ "$1" = -ver ] && exec /usr/bin/exiftool -ver',
    `touch '${marks}/started'`,
    ...(endless
      ? ['while :; do sleep 0.1; done']
      : [`while [ ! -e '${marks}/release' ]; do sleep 0.05; done`, 'exec /usr/bin/exiftool "$@"']),
    '',
  ].join('\n'));
  chmodSync(path, 0o755);
  return {
    path,
    env: { PATH: `${bin}:${process.env.PATH}` },
    started: () => existsSync(join(marks, 'started')),
    release: () => writeFileSync(join(marks, 'release'), ''),
    released: () => existsSync(join(marks, 'release')),
  };
}
