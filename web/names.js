// The program's default output names, for the page's downloads: the name
// upper-cased (a to z only), then, expanding, its extension replaced by
// ".DEC" (or ".DEC" added), and compressing, the name itself, or without
// its ".DEC" when it has that extension. An extension is the part from the
// last '.', when no '\', '/' or ':' stands after it.
(function (scope) {
  function upperCase(name) {
    return name.replace(/[a-z]+/g, (letters) => letters.toUpperCase());
  }

  function extensionStart(name) {
    const last = Math.max(name.lastIndexOf('.'), name.lastIndexOf('\\'), name.lastIndexOf('/'), name.lastIndexOf(':'));
    return last >= 0 && name[last] === '.' ? last : -1;
  }

  function outputName(name, expand) {
    const upper = upperCase(name);
    const ext = extensionStart(upper);
    if (expand) return (ext < 0 ? upper : upper.slice(0, ext)) + '.DEC';
    if (ext >= 0 && upper.slice(ext) === '.DEC') return upper.slice(0, upper.length - 4);
    return upper;
  }

  scope.tovraNames = { outputName };
})(globalThis);
