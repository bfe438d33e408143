// What the POSIX file layer's reading and saving share.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace tovra::posix {

// The descriptor of this process that a name leads to, or -1: /dev/stdout,
// /dev/fd/3, /proc/self/fd/1, a link to one of them, however spelled. Such a
// name is used as the descriptor itself, where it stands, not opened anew:
// the system would open a redirected file again from its start.
int DescriptorAlias(const std::string& path);

// The path the system reached when it opened `fd`, or empty.
std::string PathOfDescriptor(int fd);

FileIdentity IdentityOf(const struct stat& st);

// Writes all bytes, going on after interrupted calls; false on a failure.
bool WriteAll(int fd, const uint8_t* p, int64_t n);

// Before any file is written: a write past the file-size limit fails with
// EFBIG instead of ending the process, and the signals that would end it
// remove the temporary file first (see ReplaceFileContent).
void PrepareForWriting();

}  // namespace tovra::posix
