/*
 * Runs the check over the real volume and exits with its code.
 */
#include "check/check_program.h"

int main(int argc, char** argv) { return RunCheck(argc, argv, RealVolume()); }
