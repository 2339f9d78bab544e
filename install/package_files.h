// The package's twelve files, in the order a plain distribution installs them.
#pragma once

#include <array>
#include <string_view>

namespace install {

inline constexpr std::array<std::string_view, 12> kPackageFiles = {
    "NUTRIX3.EXE", "NUTRIX.HLP", "MEAL.IDX",   "MEAL.AUX",    "ORDERING.FRM", "NOTICE.DOC",
    "MEAL.DAT",    "MEAL.RES",   "LOOKUP.EXE", "REFRAME.EXE", "RESPACK.EXE",  "GUIDES3.DOC",
};

}  // namespace install
