// File access for the memory stream and the program. Names are byte strings;
// where the file system is case-sensitive, each part of a name is looked up
// as the user typed it, then upper-cased, then as the one entry that matches
// it without regard to case, so upper-cased names find their files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace tovra {

// A name as the program shows it (upper-cased) and as the user typed it.
// Where a name comes from the program alone, the two are the same.
struct FileName {
  FileName(const std::string& name) : shown(name), typed(name) {}  // NOLINT: one name, both forms
  FileName(const char* name) : shown(name), typed(name) {}         // NOLINT
  FileName(std::string shownName, std::string typedName)
      : shown(std::move(shownName)), typed(std::move(typedName)) {}
  std::string shown;
  std::string typed;
  // Used as it is, with no search for another letter case: a name that a
  // library's caller gives, who expects the system's own meaning of it.
  bool exact = false;
};

// What tells one state of a regular file from another: which file it is, and
// its size, modification time and, where the system keeps one that no one
// can set back, the time of its last change. `known` is false for anything
// else.
struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds, or the system's own unit
  int64_t changed = 0;   // nanoseconds, or the system's own unit; 0 where not kept
  std::string path;      // where it was found

  bool SameFile(const FileIdentity& other) const noexcept {
    return known && other.known && device == other.device && inode == other.inode;
  }
  // Same file, size and modification time: what renaming it leaves as it
  // was (a rename is itself a change).
  bool SameContent(const FileIdentity& other) const noexcept {
    return SameFile(other) && size == other.size && modified == other.modified;
  }
  bool SameState(const FileIdentity& other) const noexcept {
    return SameContent(other) && changed == other.changed;
  }
};

// Bytes from malloc, released with free: a source's content, which a
// memory stream may take over whole.
struct FreeBytes {
  void operator()(uint8_t* bytes) const noexcept { std::free(bytes); }
};
using FileBytes = std::unique_ptr<uint8_t[], FreeBytes>;

class ScratchFile;

// A file opened for reading, shared as readers share files (on Windows,
// reading, writing and deletion shared: a save in place keeps writers out).
// Opening fails with EFOpenError (also for a directory); a short read fails
// with EReadError. A source whose size is not known before it is read (a
// pipe, a device, the standard input, a file of the kernel's such as those
// of /proc and /sys, whose size says 0 or a page whatever they hold) is
// read to its end when it is opened, up to the largest stream
// (EStreamError beyond it): a little of it is held in memory, more goes to
// a scratch file (or, where none can be made, to memory too), and it is
// then read from there; or, asked so, read as it is asked for, its size
// known only once its end has been read.
enum class UnsizedSource { ReadAtOpening, ReadAsAsked };

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const FileName& name, UnsizedSource unsized = UnsizedSource::ReadAtOpening);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The size, where it is known: not for a source read as asked (0 then).
  int64_t Size() const noexcept { return size_; }
  bool SizeKnown() const noexcept { return sizeKnown_; }
  void ReadExactly(void* buffer, int64_t count);
  // Up to `count` bytes from where ReadExactly reads, fewer only at the
  // end (0 there); EReadError.
  int64_t ReadUpTo(void* buffer, int64_t count);
  // Reads `count` bytes from `offset` on, without moving the position
  // ReadExactly reads from; several threads may call it at once.
  // EReadError when the file has fewer.
  void ReadAt(void* buffer, int64_t offset, int64_t count) const;
  // The bytes of a source read at opening into memory, in place; null for
  // one read from a file.
  const uint8_t* Content() const noexcept { return content_.get(); }

  // The file as it was opened; not known for a source read at opening.
  const FileIdentity& Identity() const noexcept { return identity_; }
  // The name as it was found.
  const std::string& Path() const noexcept { return path_; }

  // A source read at opening into memory hands its bytes over whole
  // (malloc'd), once; null for one read from a file, or when they have
  // been read.
  FileBytes TakeContent() noexcept;

 private:
  // What is done with a source whose size is not known before it is read.
  void TakeUnsized(UnsizedSource unsized);
  void ReadToEnd();
  // Up to `count` bytes from the system, 0 at the end; EReadError.
  int64_t ReadSome(void* buffer, int64_t count);
  // Up to `count` bytes from `offset` on, 0 at the end; EReadError.
  int64_t ReadSomeAt(void* buffer, int64_t offset, int64_t count) const;

  intptr_t handle_ = -1;
  int64_t size_ = 0;
  bool sizeKnown_ = true;
  FileIdentity identity_;
  std::string path_;
  FileBytes content_;                   // a source read at opening, held in memory
  std::unique_ptr<ScratchFile> spool_;  // or held in a scratch file
  int64_t consumed_ = 0;
};

// Creates the file or empties it, writes the bytes and closes it:
// EFCreateError when it cannot be created, EWriteError when a write fails.
void WriteWholeFile(const FileName& name, const void* data, int64_t size);

// For a program whose one run saves one result: once that result has taken
// the old file's place, a signal that would end the process lets the run
// finish instead (its work is done and in place). A library's callers do
// not ask it, and keep every signal's own action.
void LetTheRunFinishOnceSaved();

// Saves the bytes under the name so that an existing file is either wholly
// replaced or left as it was:
//  - a regular file, existing or new, is written to a new temporary file
//    beside it, synced, and renamed over it (never rewritten in place); an
//    existing one must be one the user could open for writing, keeps its
//    permission bits (less set-user-ID and set-group-ID) and, where the
//    system allows, its owner; a symbolic link is followed as the system
//    follows it when the file is opened, and the file it leads to is
//    replaced, only if it is still that file when the rename is made;
//  - anything else (a device, a pipe, a name of a descriptor such as
//    /dev/stdout) is opened and written in order; a regular file's own
//    name is a regular file whatever descriptors have it open.
// When `input` is known and names the file being replaced, the file must
// still be as it was read, until it has traded places with the result:
// otherwise EReadError, and it is left (put back) as it is.
// EFCreateError when the file or a temporary file beside it cannot be
// made or opened, EWriteError when a write fails; EFRemoveError when the
// old content cannot be removed once the result is in place, and
// EFRenameError when a changed input cannot be put back (each names the
// file that holds the user's bytes). A signal that ends the process while
// a temporary file exists removes it first (a signal the process handles
// itself is left to it). Any number of saves may be made on several
// threads at once.
void ReplaceFileContent(const FileName& name, const void* data, int64_t size, const FileIdentity& input = {});

// The same save, with the bytes handed over as they are made: to a
// temporary file beside the output (Seekable), or to a device or pipe
// directly. A failure to create or write is held until Commit, which
// raises it, so that it is reported where the whole save would have
// reported it; a saver not committed leaves nothing behind.
class FileSaver {
 public:
  FileSaver(const FileName& name, const FileIdentity& input = {});
  ~FileSaver();
  FileSaver(const FileSaver&) = delete;
  FileSaver& operator=(const FileSaver&) = delete;

  // Whether WriteAt may go back over what was written.
  bool Seekable() const noexcept;
  void Write(const void* data, int64_t size);
  void WriteAt(int64_t offset, const void* data, int64_t size);
  void Commit();

  // What each system does for it (platform/saver_state.h).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// An unnamed temporary file, for bytes that must wait until what comes
// before them is known: the system removes it when it is closed or the
// process ends, so nothing is left behind. Each call gives false where it
// fails; Open first, where none can be made.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  bool Open();
  // Appends.
  bool Write(const void* data, int64_t size);
  // Reads back what was written from `offset` on.
  bool ReadAt(void* buffer, int64_t offset, int64_t count) const;

 private:
  intptr_t handle_ = -1;
};

// Whether saving under the name writes to the standard output itself: a
// name that leads to its descriptor (/dev/stdout, /dev/fd/1, a link to
// one), or to another descriptor open on the same file. The console then
// keeps its text off it.
bool LeadsToStandardOutput(const FileName& name);

// True for the first byte of a two-byte character in the system's code page;
// never, where names are plain bytes (POSIX) or UTF-8 (Windows).
bool IsCodePageLeadByte(unsigned char c);

// The name as it is to be passed to the operating system. `forInput`: a part
// that matches several entries without regard to case, none exactly, is
// ambiguous, and gives an empty result; for an output the upper-cased name
// is taken there instead.
std::string ResolveFileName(const FileName& name, bool forInput);

}  // namespace tovra
