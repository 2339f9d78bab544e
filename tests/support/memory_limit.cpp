// Linked into the test programs that walk cluster chains or read damaged input: a memory limit of
// their own, passed on to every process they start, so that a broken bound fails the test at
// once instead of growing until something else stops it.
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define KALORIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALORIX_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

constexpr unsigned long kLimitMiB = 512;

// AddressSanitizer reserves terabytes of address space for its shadow, so there the limit is on
// resident memory, which it checks itself; the child processes get it through the environment.
const bool kLimited = [] {
#ifdef KALORIX_ADDRESS_SANITIZER
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  if (!value.empty()) value += ':';
  value += "hard_rss_limit_mb=" + std::to_string(kLimitMiB);
  return setenv("ASAN_OPTIONS", value.c_str(), 1) == 0;
#else
  rlimit limit{kLimitMiB << 20, kLimitMiB << 20};
  return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}();

}  // namespace

#ifdef KALORIX_ADDRESS_SANITIZER
// The test program's own limit: read by AddressSanitizer before main, the environment's
// options after it.
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=512"; }
#endif
