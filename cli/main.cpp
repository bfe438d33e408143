// tovra: compresses a file into, or expands it from, an LZSS stream.
#include <exception>

#include "cli/driver.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  using namespace tovra;
  console::Open();
  const std::string exe = console::ExecutableName(argc > 0 ? argv[0] : nullptr);
  try {
    const int status = RunDriver(console::Arguments(argc, argv), exe);
    console::Flush();
    return status;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      console::Write(FailureReport(failure, exe));
      console::Flush();
    } catch (...) {
      // The console itself failed: nothing more can be said.
    }
    return 1;
  }
}
