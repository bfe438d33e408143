// The run driver: reads the arguments, picks the operation, level and
// names, drives the codec once and saves its result.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace tovra {

inline constexpr const char* kTitle = "Marrowen TOVRA v1.0";

// One run. `arguments` are those after the program's own name. Returns the
// exit status of a run that ends itself (0); failures propagate.
int RunDriver(const std::vector<std::string>& arguments, const std::string& executableName);

// The report of a failure that ended the run:
// "Exception <class> in module <exe> at <address>." LF, the message, "."
// unless it ends with one, CR LF.
std::string FailureReport(const std::exception_ptr& failure, const std::string& executableName);

}  // namespace tovra
