// Benchmark timing as a user meets it: whole processes started as a shell starts them, with
// their output thrown away, the sides of a comparison in alternating rounds, medians.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Starts argv (found on the PATH) with standard input, output and error on /dev/null and waits
// for it; the seconds from the start to its end, or -1 when it did not exit with 0.
double TimeProcess(const std::vector<std::string>& argv);

// One side of a comparison: what one round of it runs (seconds, or < 0 when it failed) and the
// times of its rounds.
struct Side {
  std::string label;
  std::function<double()> run;
  std::vector<double> times;
};

// Runs `rounds` rounds, each side once per round in turn, so that a busy moment of the machine
// falls on every side alike; false as soon as a run fails.
bool Alternate(int rounds, std::vector<Side>* sides);

double Median(std::vector<double> times);

// "label  median ms (min .. max)" on one line, indented.
void PrintSide(const Side& side);

}  // namespace bench
