#include "jobs/jobs.h"

void PackBulletins() {}
void PackDoors() {}
