#pragma once
// Loading shared libraries by folder and name (dlopen), and finding their
// exports. Libraries are always opened RTLD_LOCAL so that two libraries that
// export the same names never meet.

#include <string>

namespace rvn {

using TModuleHandle = void*;

// The folder with a "/" appended unless it ends in one (empty stays empty).
std::string IncludeTrailingPathDelimiter(const std::string& folder);

// Loads FileName from Folder when Folder names a folder that holds that file;
// otherwise through the system's ordinary search. On failure returns nullptr and
// sets errorText to the loader's message.
TModuleHandle LoadLibraryFromDir(const std::string& folder, const std::string& fileName,
                                 std::string& errorText);
void FreeLibrary(TModuleHandle module);
// The address of an export, or nullptr; errorText gets the loader's message then.
void* GetProcAddress(TModuleHandle module, const char* name, std::string* errorText = nullptr);
// The full path of the file that a loaded module came from (empty when unknown).
std::string ModuleFileName(TModuleHandle module);
// The folder of the running executable, with a trailing "/".
std::string ExecutableDir();

} // namespace rvn
