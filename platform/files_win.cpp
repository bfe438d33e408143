// Files on Windows. Names are the program's UTF-8 strings and reach the
// system only through the wide calls, as full paths in the "\\?\" form
// (which lifts MAX_PATH): no name passes through a code page, so the file
// opened or created is the one the user named. The input is opened with the
// sharing other programs expect; a save in place keeps writers out until
// the result has taken the file's place.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/saver_state.h"
#include "platform/wide_win.h"

namespace tovra {

struct WindowsSaver;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool WriteAll(HANDLE h, const uint8_t* p, int64_t n) {
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(n, 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    n -= written;
  }
  return true;
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

// A full path in the form that takes any length: "C:\x" becomes "\\?\C:\x"
// and "\\server\share\x" becomes "\\?\UNC\server\share\x". Anything else (a
// device such as "\\.\NUL") stays as the system made it.
std::wstring LongForm(const std::wstring& full) {
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (StartsWith(full, L"\\\\") && !StartsWith(full, L"\\\\?\\") && !StartsWith(full, L"\\\\.\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return full;
}

// The name as the system is to be given it: made full by the system's own
// rules (the current folder, '/' as '\', "..", trailing dots and blanks,
// device names such as NUL), then in the long form. Empty for a name that
// cannot be one.
std::wstring SystemPath(const std::string& name) {
  const std::wstring wide = Wide(name);
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) return {};
  if (StartsWith(wide, L"\\\\?\\")) return wide;  // the user's own long form
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminating NUL when it did not fit
  }
  return LongForm(full);
}

// Whether two full paths name the same file, as the file system compares
// names (without regard to case).
bool SameName(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The folder a full path ends in.
std::wstring FolderOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// Where an open file is, every link on the way followed; empty where the
// system cannot say.
std::wstring FinalPath(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);
  }
}

FileIdentity IdentityOf(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return id;
  id.known = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  // A file system with 128-bit file IDs (ReFS) gives the whole ID here.
  FILE_ID_INFO full;
  if (::GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full)) {
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, full.FileId.Identifier, 8);
    std::memcpy(&high, full.FileId.Identifier + 8, 8);
    id.device = full.VolumeSerialNumber;
    id.inode = low ^ high;
  }
  id.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  id.modified = basic.LastWriteTime.QuadPart;
  id.changed = basic.ChangeTime.QuadPart;
  return id;
}

// The file as it is now under `path`, unknown when it cannot be opened.
FileIdentity IdentityNow(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  FileIdentity id = IdentityOf(h);
  ::CloseHandle(h);
  return id;
}

// Six letters and digits, new on each call. Names are made with CREATE_NEW,
// so one that is taken is never overwritten: it only costs another try.
std::wstring RandomPart() {
  static std::atomic<uint64_t> counter{0};
  LARGE_INTEGER tick{};
  ::QueryPerformanceCounter(&tick);
  uint64_t x = static_cast<uint64_t>(tick.QuadPart) ^ (uint64_t{::GetCurrentProcessId()} << 40) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  // splitmix64's finaliser spreads the bits.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  static const wchar_t digits[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring part;
  for (int i = 0; i < 6; ++i) {
    part += digits[x % 62];
    x /= 62;
  }
  return part;
}

// A new file under a name of its own in `folder`, opened with `access`;
// INVALID_HANDLE_VALUE where none can be made.
HANDLE CreateNewFile(const std::wstring& folder, const wchar_t* prefix, DWORD access, DWORD share,
                     DWORD flags, std::wstring& path) {
  for (int tries = 0; tries < 100; ++tries) {
    path = folder + L"\\" + prefix + RandomPart();
    HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  path.clear();
  return INVALID_HANDLE_VALUE;
}

// The saves under way, whose temporary files an ended console session
// (Ctrl+C, Ctrl+Break, a closed window, logoff, shutdown) removes. A save
// holds the lock while its result takes the old file's place, so the
// session ends after that step, never inside it.
struct PendingSaves {
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<WindowsSaver*> saves;
};

PendingSaves& Pending() {
  static PendingSaves pending;
  return pending;
}

class PendingLock {
 public:
  PendingLock() { ::AcquireSRWLockExclusive(&Pending().lock); }
  ~PendingLock() { ::ReleaseSRWLockExclusive(&Pending().lock); }
  PendingLock(const PendingLock&) = delete;
  PendingLock& operator=(const PendingLock&) = delete;
};

// What a file's new content keeps of the old one's attributes: whether it
// is hidden, a system file, and left out of the index. (The archive bit
// stays set, as on any changed file; a read-only file is never replaced.)
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD AttributesOf(HANDLE h) {
  FILE_BASIC_INFO basic;
  return ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ? basic.FileAttributes : 0;
}

void AddAttributes(HANDLE h, DWORD attributes) {
  if (attributes == 0) return;
  FILE_BASIC_INFO basic{};  // times left at 0: unchanged
  basic.FileAttributes = AttributesOf(h) | attributes;
  ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// The old content left behind: said, not kept quiet, and the run ends
// with a failure; as on Linux.
[[noreturn]] void ReportNotRemoved(const std::wstring& path, const std::string& shown) {
  throw EFRemoveError(Narrow(path), shown);
}
[[noreturn]] void ReportNotPutBack(const std::wstring& path, const std::string& shown) {
  throw EFRenameError(Narrow(path), shown);
}

// Removes a file, trying again for a while: a program that scans new files
// (an antivirus) may hold it for a moment.
bool RemoveFile(const std::wstring& path) {
  for (int tries = 0;; ++tries) {
    if (::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    if (tries == 20) return false;
    ::Sleep(50);
  }
}

}  // namespace

// Names are UTF-8 here: no byte of a character past ASCII is below 0x80, so
// none is taken for a '.', '\' or ':'.
bool IsCodePageLeadByte(unsigned char) { return false; }

// The file system matches names without regard to case: names pass as shown.
std::string ResolveFileName(const FileName& name, bool) { return name.shown; }

// Windows names no descriptor: a device such as CON is opened as itself.
bool LeadsToStandardOutput(const FileName&) { return false; }

// Read, write and delete are shared, as other programs expect of a reader:
// a save in place keeps writers out itself (WindowsSaver::Open).
ReadOnlyFile::ReadOnlyFile(const FileName& name, UnsizedSource unsized) : handle_(-1) {
  path_ = name.shown;
  const std::wstring path = SystemPath(name.shown);
  HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                          : ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFOpenError(name.shown);
  handle_ = reinterpret_cast<intptr_t>(h);
  try {
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      TakeUnsized(unsized);
      return;
    }
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size)) throw EFOpenError(name.shown);
    size_ = size.QuadPart;
    identity_ = IdentityOf(h);
    identity_.path = path_;
  } catch (...) {
    ::CloseHandle(h);
    handle_ = -1;
    throw;
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

int64_t ReadOnlyFile::ReadSome(void* buffer, int64_t count) {
  DWORD got = 0;
  if (::ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(std::min<int64_t>(count, 1 << 30)), &got,
                 nullptr))
    return got;
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer is done
  throw EReadError();
}

int64_t ReadOnlyFile::ReadSomeAt(void* buffer, int64_t offset, int64_t count) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (::ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(std::min<int64_t>(count, 1 << 30)), &got, &at))
    return got;
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  throw EReadError();
}

// In the user's temporary folder, removed by the system once closed.
bool ScratchFile::Open() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (n == 0) return false;
    if (n < folder.size()) {
      folder.resize(n);
      break;
    }
    folder.resize(n + 1);
  }
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  std::wstring path;
  HANDLE h = CreateNewFile(LongForm(folder), L"tov", GENERIC_READ | GENERIC_WRITE, 0,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, path);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

ScratchFile::~ScratchFile() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

bool ScratchFile::Write(const void* data, int64_t size) {
  return handle_ != -1 && WriteAll(AsHandle(handle_), static_cast<const uint8_t*>(data), size);
}

bool ScratchFile::ReadAt(void* buffer, int64_t offset, int64_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), p, static_cast<DWORD>(std::min<int64_t>(count, 1 << 30)), &got, &at) ||
        got == 0)
      return false;
    p += got;
    offset += got;
    count -= got;
  }
  return true;
}

void WriteWholeFile(const FileName& name, const void* data, int64_t size) {
  const std::wstring path = SystemPath(name.shown);
  HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                          : ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFCreateError(name.shown);
  const bool ok = WriteAll(h, static_cast<const uint8_t*>(data), size);
  const bool closed = ::CloseHandle(h) != 0;
  if (!ok || !closed) throw EWriteError();
}

// The save's state from the checks before the first byte to the step that
// puts the result in place. The result goes to a temporary file beside the
// file it replaces (beside a link's target, for a link); ReplaceFileW then
// gives it that file's name, ACL and attributes, and moves the old file to
// a second name, from where it is checked and removed.
struct WindowsSaver final : FileSaver::State {
  FileName name;
  FileIdentity input;
  HANDLE out = INVALID_HANDLE_VALUE;    // the temporary file, or a device
  HANDLE guard = INVALID_HANDLE_VALUE;  // the input saved in place: writers kept out
  std::wstring target;                  // the file the result is to replace or become
  std::wstring folder;
  std::wstring temp;
  bool registered = false;  // in PendingSaves: the temporary file is there to remove
  bool existing = false;
  bool inPlace = false;
  FileIdentity old;
  DWORD oldAttributes = 0;

  WindowsSaver(const FileName& n, const FileIdentity& in) : name(n), input(in) {}
  ~WindowsSaver() override {
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    if (guard != INVALID_HANDLE_VALUE) ::CloseHandle(guard);
    const PendingLock hold;
    if (registered) {
      Unregister();
      ::DeleteFileW(temp.c_str());
    }
  }
  void Open() override;
  void Finish() override;
  bool Write(const uint8_t* data, int64_t size) override { return WriteAll(out, data, size); }
  bool WriteAt(int64_t offset, const uint8_t* data, int64_t size) override;

  void Register();
  void Unregister();  // under the lock
  void Replace();
  void PutBack(const std::wstring& backup);
};

namespace {

BOOL WINAPI RemoveTempFilesOnClose(DWORD) {
  const PendingLock hold;
  // Each was opened with delete sharing: gone once the process has ended.
  for (WindowsSaver* save : Pending().saves) {
    ::DeleteFileW(save->temp.c_str());
    save->registered = false;
  }
  Pending().saves.clear();
  return FALSE;  // and the process ends as it would have
}

}  // namespace

void WindowsSaver::Register() {
  static const bool handlerSet = ::SetConsoleCtrlHandler(RemoveTempFilesOnClose, TRUE) != 0;
  (void)handlerSet;
  const PendingLock hold;
  Pending().saves.push_back(this);
  registered = true;
}

void WindowsSaver::Unregister() {
  auto& saves = Pending().saves;
  saves.erase(std::remove(saves.begin(), saves.end(), this), saves.end());
  registered = false;
}

void WindowsSaver::Open() {
  const std::string& shown = name.shown;
  const std::wstring path = SystemPath(shown);
  if (path.empty()) throw EFCreateError(shown);

  // Opening for writing asks the system whether the file may be written (a
  // read-only file, a folder or a file another program holds without
  // sharing may not). A device or a pipe is written as it is.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      out = h;
      direct = true;
      return;
    }
    existing = true;
    old = IdentityOf(h);
    target = FinalPath(h);
    ::CloseHandle(h);
    if (!old.known) throw EFCreateError(shown);
    if (target.empty()) {
      // Where the system cannot say (Wine, past MAX_PATH), the name itself,
      // unless it is a link, which would be replaced in place of its target.
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw EFCreateError(shown);
      target = path;
    }
  } else {
    // Only a name that is not there can be created: a link that leads
    // nowhere is there, and a name with wildcards can be no file's.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) throw EFCreateError(shown);
    const std::wstring last = path.substr(path.find_last_of(L'\\') + 1);
    if (last.find_first_of(L"*?") != std::wstring::npos) throw EFCreateError(shown);
    WIN32_FIND_DATAW entry;
    HANDLE found = ::FindFirstFileW(path.c_str(), &entry);
    if (found != INVALID_HANDLE_VALUE) ::FindClose(found);
    if (found != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_NOT_FOUND) throw EFCreateError(shown);
    target = path;
  }
  folder = FolderOf(target);
  if (folder.empty()) throw EFCreateError(shown);

  // Replacing the input itself (the file it was read from, or the name it
  // was read by): it must be as it was read, and no one may write it from
  // now until its place is taken. One already writing it would go on
  // writing to the old file: the run stops here instead.
  inPlace = input.known && (input.SameFile(old) || SameName(path, SystemPath(input.path)));
  if (inPlace && !input.SameState(old)) throw EReadError();

  if (existing) {
    // What the step that puts the result in place asks of the old file:
    // that it may be read and removed, which another program that holds it
    // without sharing deletion denies.
    HANDLE check = ::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (check == INVALID_HANDLE_VALUE) throw EFCreateError(shown);
    const FileIdentity now = IdentityOf(check);
    oldAttributes = AttributesOf(check) & kKeptAttributes;
    ::CloseHandle(check);
    if (inPlace) {
      guard = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (guard == INVALID_HANDLE_VALUE) throw EFOpenError(input.path);
      if (!input.SameState(now) || !input.SameState(IdentityOf(guard))) throw EReadError();
    } else if (!now.SameFile(old)) {
      throw EFCreateError(shown);
    }
  }

  out = CreateNewFile(folder, L".tovra", GENERIC_WRITE, FILE_SHARE_DELETE, FILE_ATTRIBUTE_NORMAL, temp);
  if (out == INVALID_HANDLE_VALUE) throw EFCreateError(shown);
  Register();
}

void WindowsSaver::Finish() {
  HANDLE h = std::exchange(out, INVALID_HANDLE_VALUE);
  if (direct) {
    if (!::CloseHandle(h)) throw EWriteError();
    return;
  }
  AddAttributes(h, oldAttributes);
  bool ok = ::FlushFileBuffers(h) != 0;
  ok = (::CloseHandle(h) != 0) && ok;
  if (!ok) throw EWriteError();

  const PendingLock hold;
  if (!registered) throw EWriteError();  // the session has ended: the result is gone
  if (existing) {
    Replace();
  } else {
    // A file that took the name meanwhile is not overwritten.
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) throw EFCreateError(name.shown);
    Unregister();
  }
}

// The old file is checked right before it is replaced (the input in full,
// through the handle that keeps writers out, and that the name still leads
// to it), and after, at the name it was moved to.
void WindowsSaver::Replace() {
  const std::string& shown = name.shown;
  if (inPlace) {
    if (!input.SameState(IdentityOf(guard)) || !IdentityNow(target).SameFile(input)) throw EReadError();
  } else if (!IdentityNow(target).SameFile(old)) {
    throw EFCreateError(shown);
  }
  // The name the old file moves to, held empty until then.
  std::wstring backup;
  HANDLE held = CreateNewFile(folder, L".tovra", 0, kShareAll, FILE_ATTRIBUTE_NORMAL, backup);
  if (held == INVALID_HANDLE_VALUE) throw EFCreateError(shown);
  ::CloseHandle(held);

  if (!::ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
    PutBack(backup);
    throw EFCreateError(shown);
  }
  Unregister();  // the result has the old file's name now

  const FileIdentity replaced = IdentityNow(backup);
  if (inPlace ? !replaced.SameContent(input) : !replaced.SameFile(old)) {
    // Changed between the last check and the step: put back, as it now is.
    if (!::MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
      ReportNotPutBack(backup, shown);
    if (inPlace) throw EReadError();
    throw EFCreateError(shown);
  }
  if (guard != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(guard, INVALID_HANDLE_VALUE));
  if (!RemoveFile(backup)) ReportNotRemoved(backup, shown);
}

// After a failed replacement: the old file back under its name if it has
// left it (said, where it cannot be), and the name held for it released.
void WindowsSaver::PutBack(const std::wstring& backup) {
  const FileIdentity atTarget = IdentityNow(target);
  const FileIdentity atBackup = IdentityNow(backup);
  if (atBackup.SameFile(old)) {
    if (atTarget.known || !::MoveFileExW(backup.c_str(), target.c_str(), 0))
      ReportNotPutBack(backup, name.shown);
  } else if (atBackup.known && atBackup.size == 0) {
    ::DeleteFileW(backup.c_str());
  }
}

// A positioned write moves the file pointer: it is put back after.
bool WindowsSaver::WriteAt(int64_t offset, const uint8_t* data, int64_t size) {
  LARGE_INTEGER zero{}, here{}, at{};
  at.QuadPart = offset;
  return ::SetFilePointerEx(out, zero, &here, FILE_CURRENT) &&
         ::SetFilePointerEx(out, at, nullptr, FILE_BEGIN) && WriteAll(out, data, size) &&
         ::SetFilePointerEx(out, here, nullptr, FILE_BEGIN);
}

std::unique_ptr<FileSaver::State> FileSaver::State::Make(const FileName& name, const FileIdentity& input) {
  return std::make_unique<WindowsSaver>(name, input);
}

// The save here takes no signal over: there is nothing to let finish.
void LetTheRunFinishOnceSaved() {}

}  // namespace tovra
