// The names of host directories by their upper-case form, so that finding a DOS name in a
// directory regardless of letter case does not list the directory on every call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pc::disk_internal {

// The names in host directory `dir` that equal `name` when ASCII letters are upper-cased, in
// bytewise order ("." and ".." never). False when the directory cannot be read.
//
// The answer is always the one a fresh listing would give: the names of a large directory, or
// of one looked up in often, are indexed once and kept current by the kernel's notifications of
// every create, rename and removal in it, whichever program makes it, so a change made on the
// host shows at the next call. Other directories, and those where notifications cannot be had or
// would miss changes made from other machines (network file systems), are listed every time.
bool CaseVariants(const std::string& dir, const std::string& name,
                  std::vector<std::string>* variants);

// CaseVariants in two halves, for a caller that tries a cheaper look first where `dir` has no
// index: the index's answer, false (and nothing listed) when it has none; and a listing, which
// may start an index.
bool IndexedVariants(const std::string& dir, const std::string& name,
                     std::vector<std::string>* variants);
bool ListedVariants(const std::string& dir, const std::string& name,
                    std::vector<std::string>* variants);

// The slots (names and hash buckets) the index of `dir` holds now, 0 when it has none: bounded
// by the most names the directory held at once, however many came and went.
std::size_t IndexedNameSlots(const std::string& dir);

// The process that holds this process's notification descriptor too, so that the kernel's
// freeing of the watches at this process's end is not waited for: -1 while this process has no
// descriptor or no keeper; once it returns a keeper, that keeper holds nothing else.
pid_t NameIndexKeeper();

// For tests: whether the next keeper starts (off: as when it cannot be started).
void StartNameIndexKeepers(bool on);

}  // namespace pc::disk_internal
