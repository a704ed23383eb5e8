// The state the web editors' link shares with the contribution keys, the cameras and the trace.
// Until the editor link itself is built the draft upload does nothing.
#include "net/editor_state.h"

std::atomic<int> g_authorMode{0};
std::atomic<long long> g_lastEditEpoch{0};
std::atomic<bool> g_edGotoPend{false};
std::atomic<double> g_edGotoLat{0.0}, g_edGotoLon{0.0};

void pushDraftHolds() {}
