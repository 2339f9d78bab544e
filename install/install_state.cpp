// The installer run's one state record.
#include "install/install_state.h"

namespace install {

InstallState State;

}  // namespace install
