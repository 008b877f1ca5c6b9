// State of the run that the driver's steps share.
#pragma once

// The game folder: emptied when the run starts and filled by the game search. The log file
// goes into whatever it holds at the end of the run.
extern char gGameFolder[260];
