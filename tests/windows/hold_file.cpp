// A Windows program for the end-to-end tests: holds a file open as another
// program would, or reads and sets a file's attributes.
//
//   hold_file hold ACCESS SHARE FILE STOP  opens FILE, writes "held", and
//                                          keeps it open until STOP exists
//   hold_file open ACCESS SHARE FILE       opens and closes FILE at once
//   hold_file attributes FILE [HEX]        writes FILE's attributes, after
//                                          setting them to HEX if given
//
// ACCESS holds r (read), w (write) and d (delete); SHARE holds r, w and d,
// or is "-" for none. A failed call writes "error N" (the system's code);
// the status is 0 either way (a runner's own failure is any other).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

DWORD Flags(const wchar_t* letters, DWORD r, DWORD w, DWORD d) {
  DWORD flags = 0;
  for (const wchar_t* p = letters; *p != L'\0'; ++p) {
    if (*p == L'r') flags |= r;
    if (*p == L'w') flags |= w;
    if (*p == L'd') flags |= d;
  }
  return flags;
}

HANDLE OpenAsAsked(wchar_t** argv) {
  const DWORD access = Flags(argv[2], GENERIC_READ, GENERIC_WRITE, DELETE);
  const DWORD share = Flags(argv[3], FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE);
  HANDLE h = ::CreateFileW(argv[4], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::printf("error %lu\n", ::GetLastError());
  return h;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
  if (argc == 6 && std::wcscmp(argv[1], L"hold") == 0) {
    HANDLE h = OpenAsAsked(argv);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::printf("held\n");
    std::fflush(stdout);
    for (int i = 0; i < 6000 && ::GetFileAttributesW(argv[5]) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(10);
    ::CloseHandle(h);
    return 0;
  }
  if (argc == 5 && std::wcscmp(argv[1], L"open") == 0) {
    HANDLE h = OpenAsAsked(argv);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::printf("opened\n");
    ::CloseHandle(h);
    return 0;
  }
  if ((argc == 3 || argc == 4) && std::wcscmp(argv[1], L"attributes") == 0) {
    if (argc == 4 && !::SetFileAttributesW(argv[2], std::wcstoul(argv[3], nullptr, 16))) {
      std::printf("error %lu\n", ::GetLastError());
      return 0;
    }
    const DWORD attributes = ::GetFileAttributesW(argv[2]);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      std::printf("error %lu\n", ::GetLastError());
      return 0;
    }
    std::printf("%lx\n", attributes);
    return 0;
  }
  std::printf("usage: hold_file hold|open ACCESS SHARE FILE [STOP] | attributes FILE [HEX]\n");
  return 3;
}
