#pragma once

// A shared library that is opened the first time one of its functions is
// called, rather than when the program starts. A library linked the usual
// way is loaded and relocated before main() runs, with everything it depends
// on, on the path to the first shown window, whether or not the session ever
// uses it.
//
// Such a library is not linked. Instead, a source file defines the library's
// functions that this program calls, under the same names and with the same
// signatures (so every caller is written against the library's ordinary
// header), each forwarding to its counterpart in the opened library with
// BATCHTOOL_FORWARD. When the library cannot be opened, a forwarder returns
// the fallback it was given: the value by which the library itself tells a
// failure, so callers report it as they report any other.
//
// dlsym() on the library's own handle finds its own definition, never the
// forwarder, also in a process that links the library as well (a test, say).
#include <dlfcn.h>

namespace batchtool {

class OnDemandLibrary final {
public:
    // `soname` with its major version, as the dynamic linker would look it up.
    explicit OnDemandLibrary(const char* soname)
        : handle_(dlopen(soname, RTLD_LAZY | RTLD_LOCAL)) {}
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;
    // Never closed: forwarders keep what they resolved for the process's life.

    bool loaded() const { return handle_ != nullptr; }

    template <class Function>
    Function resolve(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<Function>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

}  // namespace batchtool

// `library` names a function returning the OnDemandLibrary (a function-local
// static, so the first call from any thread opens it exactly once).
#define BATCHTOOL_FORWARD(library, result, name, parameters, arguments, fallback)     \
    extern "C" result name parameters {                                               \
        static const auto real = library().resolve<result(*) parameters>(#name);      \
        return real != nullptr ? real arguments : fallback;                           \
    }

// For calls that release or reset something: without the library nothing was
// made, so there is nothing to do.
#define BATCHTOOL_FORWARD_VOID(library, name, parameters, arguments)                  \
    extern "C" void name parameters {                                                 \
        static const auto real = library().resolve<void(*) parameters>(#name);        \
        if (real != nullptr) real arguments;                                          \
    }
