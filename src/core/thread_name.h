// Names for the plug-in's own threads, so that a crash report, a debugger or `top -H` says which
// one it was.
#pragma once

// Names the calling thread (cut to 15 bytes, the most Linux keeps). Does nothing where the system
// offers no way to name a thread.
void nameThisThread(const char* name);
