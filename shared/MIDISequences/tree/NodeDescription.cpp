/*
 * Builds the label that identifies a node in dumps from its address and runtime type.
 */
#include "shared/MIDISequences/tree/NodeDescription.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

std::string nodeDescription(const void* address, const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // If demangling fails, the raw type name is used.
    std::string name = status == 0 && demangled ? demangled : type.name();
    // __cxa_demangle allocates with malloc, so the caller frees; null is fine.
    std::free(demangled);
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%p", address);
    return "<" + name + ": " + pointer + ">";
}
