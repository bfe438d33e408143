#include "cli/driver.h"

#include <new>

#include "cli/file_codec.h"
#include "cli/names.h"
#include "cli/progress_bar.h"
#include "lib/tovra.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace tovra {
namespace {

constexpr const char* kEol = "\r\n";

void WriteLine(const std::string& text) { console::Write(text + kEol); }

void WriteUsage(const std::string& executable) {
  const std::string exe = console::Printable(executable);
  WriteLine(kTitle);
  WriteLine("Format is: " + exe + " [-d] [-c{0|1|2|3}] [-q] inputfile [outputfile]");
  WriteLine("");
  WriteLine("   -d: Decompress file");
  WriteLine("   -c: Compression level. 0=None, 1=8-bit, 2=16-bit (default), 3=32-bit");
  WriteLine("   -q: Quiet mode. Don't display any output.");
  WriteLine("   inputfile: File to read from.");
  WriteLine("   outputfile: File to write to. If not specified default is:");
  WriteLine("     Original file when compressing (unless original had extension .DEC)");
  WriteLine("     Original file with extension .DEC added");
  WriteLine("");
  WriteLine("   Example: " + exe + " -d RIVER1");
  WriteLine("   Decompresses RIVER1 to RIVER1.DEC");
}

}  // namespace

int RunDriver(const std::vector<std::string>& arguments, const std::string& exe) {
  console::SetTitle(kTitle);
  LetTheRunFinishOnceSaved();
  bool decompress = false;
  bool quiet = false;
  int level = TOVRA_LEVEL_DEFAULT;
  ShowProgressFn progress = nullptr;
  std::string inputName;
  std::string outputName;

  std::vector<std::string> list = arguments;
  for (std::string& a : list) a = UpperCase(std::move(a));
  // As typed, for the file system where letter case matters.
  const std::vector<std::string>& typed = arguments;
  if (list.empty()) {
    WriteUsage(exe);
    return 0;
  }

  size_t next = 0;  // options are taken off the front, in this order, once each
  if (next < list.size() && list[next] == "-D") {
    decompress = true;
    ++next;
  }
  if (next < list.size() && list[next].compare(0, 2, "-C") == 0) {
    // Only the third character counts; any other leaves the default.
    const std::string& option = list[next];
    if (option.size() > 2 && option[2] >= '0' && option[2] <= '3') level = option[2] - '0';
    ++next;
  }
  if (next < list.size() && list[next] == "-Q") {
    quiet = true;
    ++next;
  }
  if (next == list.size()) {
    if (!quiet) WriteLine("No input file specified!");
    return 0;
  }

  inputName = list[next];
  std::string typedOutput;
  if (next + 1 < list.size()) {
    outputName = list[next + 1];
    typedOutput = typed[next + 1];
  }
  if (outputName.empty()) {
    // Upper-casing moves no '.', '\', '/' or ':', so the rule gives the
    // same cut on the name as typed.
    outputName = DefaultOutputName(inputName, decompress, kNativePathStyle, IsCodePageLeadByte);
    typedOutput = DefaultOutputName(typed[next], decompress, kNativePathStyle, IsCodePageLeadByte);
  }
  const FileName input(inputName, typed[next]);
  const FileName output(outputName, typedOutput);
  // Data written to the standard output is only data: the console's text,
  // a failure report too, goes to the standard error.
  if (LeadsToStandardOutput(output)) console::MoveToStandardError();

  if (!quiet) {
    WriteLine(std::string(kTitle) + " " + console::Printable(inputName) + " -> " +
              console::Printable(outputName));
    StartProgressBar();
    progress = ShowProgress;
  }
  // The result goes to the save as it is made; the save, which checks
  // that the input is still as it was read, is made once the input is
  // closed. A failure to write is reported only then, as for a result
  // saved whole.
  std::unique_ptr<FileSaver> saver;
  {
    ReadOnlyFile file(input, UnsizedSource::ReadAsAsked);
    saver = std::make_unique<FileSaver>(output, file.Identity());
    if (decompress)
      DecompressFileTo(file, *saver, progress);
    else
      CompressFileTo(file, *saver, level, ThreadsToUse(), progress);
  }
  saver->Commit();
  if (!quiet) console::Write(kEol);
  return 0;
}

std::string FailureReport(const std::exception_ptr& failure, const std::string& exe) {
  std::string className = "Exception";
  std::string message;
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    className = e.ClassName();
    message = e.Message();
  } catch (const std::bad_alloc&) {
    const EOutOfMemory e;
    className = e.ClassName();
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  // A name in the message is shown as in the working line.
  message = console::Printable(message);
  std::string report =
      "Exception " + className + " in module " + console::Printable(exe) + " at 00401000.\n" + message;
  if (!message.empty() && message.back() != '.') report += ".";
  return report + kEol;
}

}  // namespace tovra
