// Compiled with the network layer's build settings by the net_builds_without_sdk test, which
// expects it to fail: the header below reaches the SDK's headers, which that layer cannot see.
#include "core/sim_refs.h"
