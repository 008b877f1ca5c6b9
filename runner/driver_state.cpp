// State of the run that the driver's steps share.
#include "runner/driver_state.h"

char gGameFolder[260];
