// The module-variable interface: the strategy comes from ActiveMatchFinder
// and progress goes to ProgressHook, read when a call starts.
#include "codec/tovra.h"

namespace tovra {

MatchFinder ActiveMatchFinder = FindMatch16;
ProgressProc ProgressHook = nullptr;
int CodecThreads = 1;

namespace {

void CallHook(void* context, int32_t position, int32_t total) {
  (*static_cast<ProgressProc*>(context))(position, total);
}

// Calls call(options) with the options the module variables give; the
// hook's procedure is held for the length of the call.
template <typename Call>
decltype(auto) WithModuleOptions(Call&& call) {
  ProgressProc hook = ProgressHook;
  CodecOptions options;
  options.strategy = ActiveMatchFinder;
  options.threads = CodecThreads;
  if (hook != nullptr) {
    options.progress.call = CallHook;
    options.progress.context = &hook;
  }
  return call(options);
}

}  // namespace

std::unique_ptr<TMemoryStream> CompressStream(TMemoryStream& input) {
  return WithModuleOptions([&](const CodecOptions& o) { return Compress(input, o); });
}
std::unique_ptr<TMemoryStream> CompressFile(const FileName& name) {
  return WithModuleOptions([&](const CodecOptions& o) { return CompressFile(name, o); });
}
std::unique_ptr<TMemoryStream> CompressFile(ReadOnlyFile& file) {
  return WithModuleOptions([&](const CodecOptions& o) { return CompressFile(file, o); });
}
std::unique_ptr<TMemoryStream> DecompressStream(TMemoryStream& input) {
  return WithModuleOptions([&](const CodecOptions& o) { return Decompress(input, o); });
}
std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name) {
  return WithModuleOptions([&](const CodecOptions& o) { return DecompressFile(name, o); });
}
std::unique_ptr<TMemoryStream> DecompressFile(ReadOnlyFile& file) {
  return WithModuleOptions([&](const CodecOptions& o) { return DecompressFile(file, o); });
}
void CompressFileTo(ReadOnlyFile& file, FileSaver& saver) {
  WithModuleOptions([&](const CodecOptions& o) { CompressFileTo(file, saver, o); });
}
void DecompressFileTo(ReadOnlyFile& file, FileSaver& saver) {
  WithModuleOptions([&](const CodecOptions& o) { DecompressFileTo(file, saver, o); });
}

}  // namespace tovra
