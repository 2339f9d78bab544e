// Installing the package: recognising the distribution form, running the matching plan, and
// afterwards adding the kept user records back and rebuilding the tables in the target.
#pragma once

#include <string_view>

namespace install {

void InstallPackage(std::string_view target, bool& aborted);
bool IsArchiveDistribution();
bool IsPlainDistribution();
void InstallArchiveSet(std::string_view target, bool& aborted);
void InstallPlainSet(std::string_view target, bool& aborted);

}  // namespace install
