#pragma once
// A hidden file beside another that stands in for it while it is written, and
// takes its name with a rename only once it is whole.

#include <string>

namespace rvn {

// Creates an empty hidden file beside path: in the same folder (the rename
// over path is atomic), of the same extension (a muxer may be chosen by it),
// and of a new name no other writer has, whose length does not grow with
// path's. Created with the mode any new file gets (the umask applies), since
// it becomes that file. Its path; raises Exception with the system's reason
// when no such file can be created.
std::string CreateHiddenFileBeside(const std::string& path);

} // namespace rvn
