#include "platform/DynLib.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// What libraries opened at run time lose by themselves is no leak of ours: the
// HEVC encoder loses memory when it is closed, and the desktop bus library that
// the window system brings keeps some for the life of the process. SDL's X11
// driver makes a graphics context for every window it sets up and never frees
// it; nothing else of ours makes them (Qt draws through xcb), and with SDL
// unloaded only the X library's frame is left to name it by.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libdbus-1.so\nleak:XCreateGC\n";
}
#endif

namespace rvn {
namespace {

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TModuleHandle Open(const std::string& path, std::string& errorText) {
#if defined(__SANITIZE_ADDRESS__)
    // A library and its dependencies allocate for the life of the process when
    // they are opened; once unloaded, the leak checker no longer sees who held
    // that memory and would report it as ours.
    __lsan::ScopedDisabler libraryInitialisation;
#endif
    TModuleHandle module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* text = ::dlerror();
        errorText = text ? text : "unknown error";
    }
    return module;
}

} // namespace

std::string IncludeTrailingPathDelimiter(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

TModuleHandle LoadLibraryFromDir(const std::string& folder, const std::string& fileName,
                                 std::string& errorText) {
    errorText.clear();
    if (!folder.empty() && IsRegularFile(IncludeTrailingPathDelimiter(folder) + fileName))
        return Open(IncludeTrailingPathDelimiter(folder) + fileName, errorText);
    return Open(fileName, errorText);
}

void FreeLibrary(TModuleHandle module) {
    if (module) ::dlclose(module);
}

void* GetProcAddress(TModuleHandle module, const char* name, std::string* errorText) {
    ::dlerror();
    void* address = ::dlsym(module, name);
    if (!address && errorText) {
        const char* text = ::dlerror();
        *errorText = text ? text : "symbol not found";
    }
    return address;
}

std::string ModuleFileName(TModuleHandle module) {
    struct link_map* map = nullptr;
    if (!module || ::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
    return map->l_name;
}

std::string ExecutableDir() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "./";
    std::string full(path, static_cast<size_t>(length));
    return full.substr(0, full.rfind('/') + 1);
}

} // namespace rvn
