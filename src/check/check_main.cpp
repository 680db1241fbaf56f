#include "check/check_program.h"

int main(int argc, char** argv) {
  HostStartUp();
  return RunCheck(argc, argv, RealVolume());
}
