// The packing jobs. Each reads the run's settings and
// returns to the driver when its work is done; a failure ends the program
// through RunTimeError. The job table (jobs/job_table.h) names each with its
// letter and options; the catalogue of data files names its files.
#pragma once

struct SetSwap;

// Each job in two steps, run by the job table's frame (jobs/job_table.h):
// its looks at the old files the swap opened, before anything is made, and
// its pack, which writes the new files the swap makes for it.
void LookAtUserFile(SetSwap& swap);  // U
void PackUserFile(SetSwap& swap);
void LookAtMessageBase(SetSwap& swap);  // M: the header and text files and every user's last-read message
void PackMessageBase(SetSwap& swap);
void LookAtFileDatabase(SetSwap& swap);  // F: packed and sorted
void PackFileDatabase(SetSwap& swap);
void SayFileDatabaseWritten();  // once its new file is in place
void LookAtBulletins(SetSwap& swap);  // B
void PackBulletins(SetSwap& swap);
void LookAtDoors(SetSwap& swap);  // D
void PackDoors(SetSwap& swap);
