#pragma once

// Giving freed memory back to the system after a burst. glibc keeps what its
// threads free in per-thread arenas, so a server that has served a crowd
// stays at the crowd's size long after it left. Call where a burst is known
// to be over, not per request: a call walks every arena (a few milliseconds
// for a large heap).

namespace quillon {

void ReleaseFreeHeap();

}  // namespace quillon
