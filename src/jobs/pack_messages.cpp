#include "jobs/jobs.h"

void PackMessageBase() {}
