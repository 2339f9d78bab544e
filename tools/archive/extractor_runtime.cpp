// The C++ runtime as the extractor's distribution copy carries it within (the C library stays
// shared): the runtime's message for an uncaught exception would bring its demangler (40 KB)
// along, so the link sends that one call here and the message names the type as the compiler
// spells it.
#include <cstddef>

// The name is the one the linker's --wrap gives the call.
extern "C" char* __wrap___cxa_demangle(  // NOLINT(readability-identifier-naming)
    const char* /*mangled*/, char* /*out*/, std::size_t* /*length*/, int* status) {
  if (status != nullptr) *status = -2;  // not a name it demangles: printed as it is
  return nullptr;
}
