#pragma once

// Whole-file writes that never leave half a file: the bytes go to a
// temporary file beside the target, which replaces the target only once
// every byte is written and flushed. Failures throw EInOutError and leave
// the earlier file as it was.

#include <cstdint>
#include <span>
#include <string>

#include <QString>

#include "core/ioerror.h"
#include "core/localpath.h"

namespace corbel {

// Writes until count bytes, retrying interrupted and partial writes;
// returns the bytes written, or -1 with errno set when nothing went out.
ssize_t WriteFully(int fd, const unsigned char* data, std::size_t count);

void WriteFileAtomically(const QString& path, std::span<const std::uint8_t> bytes);

} // namespace corbel
