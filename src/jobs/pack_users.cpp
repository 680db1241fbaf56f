#include "jobs/jobs.h"

void PackUserFile() {}
