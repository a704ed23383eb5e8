// The flight loop's light steps: the deferred object load, the repair of holds whose layout
// failed and the re-probe of the ground. Main thread only.
#pragma once

// Adds the frame's time to g_upTime; once 5 s have passed, loads the light objects and lays every
// hold out (once).
void lightsDeferredLoadStep(float sinceLastCall);
// Every 30th call: lays out again every hold whose layout failed.
void lightsRepairStep();
// Every 10th call: re-seats the hold lights on the ground.
void lightsReprobeStep();
// Stop and disable: every hold's instances go (the records stay).
void clearAllHoldLights();
