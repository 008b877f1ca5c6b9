// A portable file with a system header and a platform test: the check must refuse both.
#include <unistd.h>

#ifdef _WIN32
int gPlatform = 1;
#endif
