// The module's own import, for the linker: codec.js gives the real function
// when it instantiates tovra.wasm.
mergeInto(LibraryManager.library, {
  tovra_progress: function (position, total) {},
});
