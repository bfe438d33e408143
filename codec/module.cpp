// The module-variable interface: the strategy comes from ActiveMatchFinder
// and progress goes to ProgressHook, read when a call starts.
#include "codec/tovra.h"

namespace tovra {

MatchFinder ActiveMatchFinder = FindMatch16;
ProgressProc ProgressHook = nullptr;
int CodecThreads = 1;

namespace {

// The context is the address of a ProgressProc variable, not the procedure itself, since a
// function pointer does not portably fit in a void*.
void CallHook(void* context, int32_t position, int32_t total) {
  (*static_cast<ProgressProc*>(context))(position, total);
}

// `hook` holds the procedure for the length of the call.
CodecOptions ModuleOptions(ProgressProc* hook) {
  CodecOptions options;
  // fastSearch keeps its default of true, so FindMatch16 here becomes level 2 in CoreOptions, and
  // a strategy outside the four is passed on as it is.
  options.strategy = ActiveMatchFinder;
  options.threads = CodecThreads;
  *hook = ProgressHook;
  if (*hook != nullptr) {
    options.progress.call = CallHook;
    // This points at the caller's local, so the options must not outlive it; a later change to
    // ProgressHook does not reach a running call.
    options.progress.context = hook;
  }
  return options;
}

}  // namespace

std::unique_ptr<TMemoryStream> CompressStream(TMemoryStream& input) {
  ProgressProc hook;
  return Compress(input, ModuleOptions(&hook));
}

std::unique_ptr<TMemoryStream> CompressFile(const FileName& name) {
  ProgressProc hook;
  // The second argument selects the CodecOptions overload, so this does not call itself.
  return CompressFile(name, ModuleOptions(&hook));
}

std::unique_ptr<TMemoryStream> CompressFile(ReadOnlyFile& file) {
  ProgressProc hook;
  return CompressFile(file, ModuleOptions(&hook));
}

std::unique_ptr<TMemoryStream> DecompressStream(TMemoryStream& input) {
  ProgressProc hook;
  // Decoding uses only the progress part of these options; strategy and threads have no effect on
  // it.
  return Decompress(input, ModuleOptions(&hook));
}

std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name) {
  ProgressProc hook;
  return DecompressFile(name, ModuleOptions(&hook));
}

std::unique_ptr<TMemoryStream> DecompressFile(ReadOnlyFile& file) {
  ProgressProc hook;
  return DecompressFile(file, ModuleOptions(&hook));
}

void CompressFileTo(ReadOnlyFile& file, FileSaver& saver) {
  ProgressProc hook;
  CompressFileTo(file, saver, ModuleOptions(&hook));
}

void DecompressFileTo(ReadOnlyFile& file, FileSaver& saver) {
  ProgressProc hook;
  DecompressFileTo(file, saver, ModuleOptions(&hook));
}

}  // namespace tovra
