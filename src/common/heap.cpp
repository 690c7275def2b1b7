/*
 * Returns freed heap memory to the system through glibc's malloc_trim, keeping no padding.
 */
#include "common/heap.h"

#include <malloc.h>

namespace quillon {

void ReleaseFreeHeap() { ::malloc_trim(0); }

}  // namespace quillon
