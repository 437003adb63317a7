// The `main` of tally::main: a program whose files only declare cases links this library and
// runs them all, in order of name.
#include "tally/run.hpp"

int main(int argc, char** argv) { return tally::run_cases(argc, argv); }
