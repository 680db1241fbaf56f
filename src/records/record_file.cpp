#include "records/record_file.h"
// Placeholder
int16_t PendingIoError = 0;
