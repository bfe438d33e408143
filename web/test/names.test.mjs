// The names the page saves under: the program's default output names.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import '../names.js';

const { outputName } = globalThis.tovraNames;

test('expanding: the extension becomes .DEC, in upper case', () => {
  const cases = [
    ['river1', 'RIVER1.DEC'],
    ['river1.bin', 'RIVER1.DEC'],
    ['river1.dec', 'RIVER1.DEC'],
    ['RIVER1.DEC', 'RIVER1.DEC'],
    ['river1.', 'RIVER1.DEC'],
    ['notes.tar.tov', 'NOTES.TAR.DEC'],
    ['.profile', '.DEC'],
    ['dir.x\\river1', 'DIR.X\\RIVER1.DEC'],
    ['dir.x:river1', 'DIR.X:RIVER1.DEC'],
    ['dir.x/river1', 'DIR.X/RIVER1.DEC'],
    ['é.txt', 'é.DEC'],
  ];
  for (const [name, expected] of cases) assert.equal(outputName(name, true), expected, name);
});

test('compressing: the name itself, less a .DEC extension', () => {
  const cases = [
    ['notes.txt', 'NOTES.TXT'],
    ['river1.dec', 'RIVER1'],
    ['river1.Dec', 'RIVER1'],
    ['river1.dec.dec', 'RIVER1.DEC'],
    ['river1', 'RIVER1'],
    ['archive.decx', 'ARCHIVE.DECX'],
    ['.dec', ''],
  ];
  for (const [name, expected] of cases) assert.equal(outputName(name, false), expected, name);
});
