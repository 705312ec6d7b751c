// main() of the executables whose tests each need a process of their own.
#include "harness/scenario_runner.h"

int main(int argc, char** argv) { return harness::ScenarioMain(argc, argv); }
