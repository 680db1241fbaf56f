// The packing jobs. Each reads the option globals, takes no arguments and
// returns to the driver when its work is done; a failure ends the program
// through RunTimeError.
#pragma once

void PackUserFile();      // U: USER44.DAT
void PackMessageBase();   // M: HEADER44.DAT, MSG44.DAT and every user's last-read message
void PackFileDatabase();  // F: FILES44.DAT, packed and sorted
void PackBulletins();     // B: BLTS44.DAT
void PackDoors();         // D: DOORS44.DAT
