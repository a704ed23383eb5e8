// Dear ImGui's release configuration for the plug-in: a failed assertion would abort the simulator.
#pragma once
#define IM_ASSERT(_EXPR) ((void)0)
