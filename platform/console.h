// The console: one text channel to the standard output (or, for a run
// whose data goes there, to the standard error), and the few
// terminal services the program uses. On a terminal every write shows at
// once; when the output is redirected, text is buffered in 128-byte pieces
// and flushed when a piece is full, on Flush and at exit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovra::console {

// Prepares the channel; call once before anything is written.
void Open();

// Writes through the channel; a failed write raises EInOutError.
void Write(std::string_view text);
void Flush();

// From now on the channel writes to the standard error instead, byte for
// byte what it would have written to the standard output: for a run whose
// data goes to the standard output, so that no console text mixes with it.
void MoveToStandardError();

// Best effort, results ignored: the window title, and putting the cursor on
// `column` of the row it stands on.
void SetTitle(const std::string& title);
void MoveCursorToColumn(int column);

// A name as the console shows it: bytes below 0x20 and 0x7F, which a
// terminal would take as commands, become '?'.
std::string Printable(std::string_view text);

// The running program's file name without its directory.
std::string ExecutableName(const char* argv0);

// The arguments after the program's own name, as the system hands them.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace tovra::console
