// The module-variable interface: the strategy comes from ActiveMatchFinder
// and progress goes to ProgressHook, read when a call starts.
#include "codec/module.h"

namespace tovra {

MatchFinder ActiveMatchFinder = FindMatch16;
ProgressProc ProgressHook = nullptr;

namespace {

// The context is the address of a ProgressProc variable, not the procedure itself, since a
// function pointer does not portably fit in a void*.
void CallHook(void* context, int32_t position, int32_t total) {
  (*static_cast<ProgressProc*>(context))(position, total);
}

// Calls call(options) with the options the module variables give; the
// hook's procedure is held for the length of the call.
template <typename Call>
std::unique_ptr<TMemoryStream> WithModuleOptions(Call&& call) {
  ProgressProc hook = ProgressHook;
  CodecOptions options;
  options.strategy = ActiveMatchFinder;
  if (hook != nullptr) options.progress = {CallHook, &hook};
  return call(options);
}

}  // namespace

std::unique_ptr<TMemoryStream> CompressStream(TMemoryStream& input) {
  return WithModuleOptions([&](const CodecOptions& o) { return Compress(input, o); });
}
std::unique_ptr<TMemoryStream> CompressFile(const FileName& name) {
  return WithModuleOptions([&](const CodecOptions& o) { return CompressFile(name, o); });
}
std::unique_ptr<TMemoryStream> DecompressStream(TMemoryStream& input) {
  return WithModuleOptions([&](const CodecOptions& o) { return Decompress(input, o); });
}
std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name) {
  return WithModuleOptions([&](const CodecOptions& o) { return DecompressFile(name, o); });
}

}  // namespace tovra
