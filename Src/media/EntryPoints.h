#pragma once
// The machinery of the entry-point tables. Each library has one X-macro list of
// the functions we call; from it come the pointer declarations (typed from the
// library header's own prototype, so a mismatch is a compile error), their
// definitions, the binding and the clearing. Code reaches a function through the
// pointer of the same name in namespace rvn; the libraries are never linked.

#include <string>
#include <vector>

#include "platform/DynLib.h"

namespace rvn {

// Looks up `name` in `module` and stores it in `entry`. A missing entry that is
// not optional raises "Load function %s@%s error: %s".
void* BindEntryPoint(const std::string& libFileName, TModuleHandle module, const char* name, bool optional);

template <class F>
void BindEntry(const std::string& libFileName, TModuleHandle module, const char* name, bool optional, F& entry) {
    entry = reinterpret_cast<F>(BindEntryPoint(libFileName, module, name, optional));
}

} // namespace rvn

#define RVN_DECLARE_ENTRY(name) extern decltype(&::name) name;
#define RVN_DEFINE_ENTRY(name) decltype(&::name) name = nullptr;
#define RVN_BIND_ENTRY(name) ::rvn::BindEntry(libFileName, module, #name, false, name);
#define RVN_CLEAR_ENTRY(name) name = nullptr;
#define RVN_NAME_ENTRY(name) #name,

// Declares the table namespace `table` for the list `LIST`: Bind, Unbind, Names.
#define RVN_DECLARE_TABLE(table, LIST)                                                                       \
    LIST(RVN_DECLARE_ENTRY)                                                                                  \
    namespace table {                                                                                        \
    void Bind(const std::string& libFileName, ::rvn::TModuleHandle module);                                  \
    void Unbind();                                                                                           \
    const std::vector<const char*>& Names();                                                                 \
    }

// Defines what RVN_DECLARE_TABLE declared; PostBind and PreClear run after binding
// and before clearing.
#define RVN_DEFINE_TABLE(table, LIST, PostBind, PreClear)                                                    \
    LIST(RVN_DEFINE_ENTRY)                                                                                   \
    namespace table {                                                                                        \
    void Bind(const std::string& libFileName, ::rvn::TModuleHandle module) {                                 \
        LIST(RVN_BIND_ENTRY)                                                                                 \
        PostBind();                                                                                          \
    }                                                                                                        \
    void Unbind() {                                                                                          \
        PreClear();                                                                                          \
        LIST(RVN_CLEAR_ENTRY)                                                                                \
    }                                                                                                        \
    const std::vector<const char*>& Names() {                                                                \
        static const std::vector<const char*> names = {LIST(RVN_NAME_ENTRY)};                                \
        return names;                                                                                        \
    }                                                                                                        \
    }
