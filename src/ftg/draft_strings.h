// The taxi-network editor's draft mirror: the strings of the paired editor's draft network, lit
// green while the pairing is on. Main thread only.
#pragma once
#include "ftg/strings.h"

#include <vector>


// The flight loop's step: takes a new draft from the network thread over and lights it while the
// taxi-network editor is paired; without the pairing every draft string goes.
void ftgMirrorDraft();
// Lights every draft string again (a new light band's objects).
void ftgRespawnDraftStrs();
// Destroys every draft string's instances and empties the list (stop, disable).
void ftgDestroyDraftStrs();
