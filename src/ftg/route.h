// The greens along the routes the controllers assign: a route's strings in order with their
// direction, the junction arcs of the own route, and the per-tick draw step that decides for every
// string whether it shows nothing, all its lights or the lights inside some intervals. Main thread
// only.
#pragma once
#include "ftg/strings.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// One string of a route, in route order.
struct FtgEdgeSpan {
    FtgLightStr* str = nullptr;
    double along0 = 0;      // metres along the route where the string begins
    bool reversed = false;  // the route runs through it from its last point to its first
    double len = 0;         // its length, metres
};

// The strings of a route that the index knows and that have at least 2 points, each oriented to
// follow on from the one before; the gaps between them count as route distance.
std::vector<FtgEdgeSpan> ftgRouteSpans(const std::vector<int>& route, const std::map<int, FtgLightStr*>& byId);

// Builds the curved rows of lights where the own route turns from one string into the next, with
// their trim zones, unless the band, route and end are those they were built for or the lights of
// the arcs given up last are still being taken away. Their lights are placed, and the old ones
// taken away, by the draw step within its per-frame budget; every string is placed again. end is
// the own end in route metres, or 1e18 for none.
void ftgUpdateArcs(const std::vector<int>& route, double end);

// Metres along the spans where a bar across them stands: the mean of its nodes projected onto the
// nearest segment of the spans' strings; negative when there are no spans.
double ftgBarAlong(const std::vector<FtgEdgeSpan>& spans, const std::vector<GeoPt>& barNodes);

// The draw step of a tick that shows greens: the revision check, the arcs, then every string
// placed, re-placed or darkened as the routes, windows, ends, held bars and greens ask. Strings
// whose placement did not change cost a comparison; a frame where nothing changed skips them. Its
// work is charged to the frame's layout budget.
void ftgDrawGreens();
// Lights the draw step places or takes away per frame at most (a string is never split: one string
// more at most), its walks along strings counted at kFtgPointsPerLight points a light.
constexpr std::size_t kFtgPlaceLightsPerFrame = 200;
// The strings, greens and route ids whose recomputation costs about what one light's layout does:
// the draw step charges its work to the frame's layout budget (layoutBudgetLeft), which the holds'
// layout later in the frame shares.
constexpr std::size_t kFtgItemsPerLight = 16;
// Forgets what the draw step last decided, so that the next one decides afresh (session reset).
void ftgForgetDrawn();
