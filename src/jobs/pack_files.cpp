#include "jobs/jobs.h"

void PackFileDatabase() {}
