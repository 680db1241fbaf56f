// The packing jobs. Each reads the run's settings, takes no arguments and
// returns to the driver when its work is done; a failure ends the program
// through RunTimeError. The job table (jobs/job_table.h) names each with its
// letter and options; the catalogue of data files names its files.
#pragma once

void PackUserFile();      // U
void PackMessageBase();   // M: the header and text files and every user's last-read message
void PackFileDatabase();  // F: packed and sorted
void PackBulletins();     // B
void PackDoors();         // D
