// Splitting a raw command line into arguments, the way the console's
// programs have always done it: runs of bytes 1..32 separate; a double quote
// opens a run that takes every byte up to the next double quote; quotes are
// dropped and touching runs join; an empty pair of quotes where an argument
// would begin is skipped; there is no escape character.
#pragma once

#include <string>
#include <vector>

namespace tovra {

// Every argument, the program's own name first, up to the first one that
// comes out empty (which happens only at the end of the line).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace tovra
