#pragma once
// The number of descriptors the process may open. The usual soft limit (1024)
// keeps descriptors within what select() can wait on; a tool that opens the
// files of many conversions at once may need more, up to the hard limit.

namespace rvn {

// Raises the soft limit of open descriptors to the hard limit; nothing changes
// when the system refuses. Only for a process that starts no other program
// (which would inherit the limit) and does not wait with select() (libX11 and
// SDL 1.2 do, on their display connections): select() cannot wait on a
// descriptor past 1023.
void RaiseDescriptorLimit();

} // namespace rvn
