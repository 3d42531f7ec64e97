/*
 * Defines the process-wide plan pointer; null at start, so reads run unaltered.
 */
#include "platform/file_stream_faults.h"

namespace mimex {

ReadFaultPlan* g_readFaultPlan = nullptr;

}  // namespace mimex
