// The implode stage of the dispatcher: Explode from the block into the output, with a work
// buffer of its own for each call so that concurrent calls share nothing.
#include "vexil/comp/implode.h"
#include "vexil/comp/vcomp_internal.h"
#include "vexil/core/vmem.h"

namespace VComp::Internal {

int ExplodeDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    void* work = VMem::Alloc(kExplodeWorkSize, kTag, __LINE__);
    uint32_t produced = *outSize;
    const uint32_t result = ExplodeBuffer(out, &produced, in, inSize, work);
    VMem::Free(work, kTag, __LINE__);
    if (result != kExplodeOk) return 0;
    *outSize = produced;
    return 1;
}

}  // namespace VComp::Internal
