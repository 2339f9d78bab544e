// respack: makes MEAL.RES from MEAL.DAT in the current directory; no arguments, exit code 0.
#include "platform/dos/heap.h"
#include "platform/dos/program.h"
#include "respack/respack.h"

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  // The memory it is given: the machine's heap setting when there is one, else no bound.
  pc::LimitHeap(0);
  pc::EndProgram(respack::RunRespack());
}
