/*
 * Resolves one library function by name; a required one that is missing raises, an optional one
 * comes back as null.
 */
#include "media/EntryPoints.h"

#include "platform/Exception.h"

namespace rvn {

void* BindEntryPoint(const std::string& libFileName, TModuleHandle module, const char* name, bool optional) {
    std::string error;
    void* address = GetProcAddress(module, name, &error);
    if (!address && !optional)
        RaiseFmt("Load function %s@%s error: %s", name, libFileName.c_str(), error.c_str());
    return address;
}

} // namespace rvn
