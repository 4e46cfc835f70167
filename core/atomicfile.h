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

// A link is followed to the file it points to, which is replaced; the link
// stays. Refused (EInOutError): a target that is not a regular file, a link
// that points nowhere or loops, a link another user put in a sticky shared
// folder. A writable file in a folder the user cannot write is written in
// place, only when the file-size limit and the free space take all of it.
// Temporary files that killed saves left in the folder are removed.
void WriteFileAtomically(const QString& path, std::span<const std::uint8_t> bytes);

// Throws what a save to path would meet, before anything is done that must
// be undone: a missing or read-only folder, a name too long, a target that
// is not a regular file, a link that may not be followed.
void CheckSaveTarget(const QString& path);

} // namespace corbel
