// A layer file that reaches above the layer: the check must refuse it.
#include "vexil/archive/vfile.h"
#include "vexil/core/vmem.h"
#include "vexil/os/file.h"
