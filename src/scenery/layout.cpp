// An airport's layout rows for the web service's editor, the fingerprint of its taxi routing
// network, and its taxiway routing edges.
#include "scenery/apt_file.h"

#include "scenery/numbers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

namespace ftg {

// An exact match on the whole first field: "1201" qualifies but "01201" does not.
bool layoutRow(std::string_view ff)
{
    static constexpr std::string_view kCodes[] = {"1",   "16",  "17",  "1302", "100", "110",  "111",  "112",
                                                  "113", "114", "115", "116",  "120", "1201", "1202", "1204"};
    return std::find(std::begin(kCodes), std::end(kCodes), ff) != std::end(kCodes);
}

// A 64-bit xor-then-multiply hash over the 1201 and 1202 rows in order, from a fixed seed. Every
// run of spaces and tabs is fed as one space, so widening a gap or swapping tabs for spaces keeps
// the fingerprint, while any change of value or of row order alters it.
std::string routingFingerprint(const std::vector<std::string>& rows)
{
    std::uint64_t h = 0x14650fb0739d0383ULL;
    auto feed = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ULL;
    };
    for (const std::string& row : rows) {
        const std::string_view ff = firstField(row);
        if (ff != "1201" && ff != "1202")
            continue;
        bool inGap = false;
        for (char c : row) {
            if (c == ' ' || c == '\t') {
                if (!inGap)
                    feed(' ');
                inGap = true;
            } else {
                feed(static_cast<unsigned char>(c));
                inGap = false;
            }
        }
    }
    // 16 zero-padded hex digits plus the terminator.
    char out[17];
    std::snprintf(out, sizeof out, "%016" PRIx64, h);
    return out;
}

// For example, "C:\Sim\Custom Scenery\My Pack\Earth nav data\apt.dat" gives "My Pack"; a path that
// does not end in that tail (case counts) gives "".
std::string packNameOf(const std::string& aptDat)
{
    static const std::string kTail = "/Earth nav data/apt.dat";
    std::string p = aptDat;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() <= kTail.size() || p.compare(p.size() - kTail.size(), kTail.size(), kTail) != 0)
        return "";
    p.erase(p.size() - kTail.size());
    // A pack entry written with a trailing backslash leaves an empty last component: skip it.
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.rfind('/');
    // With no slash left, the whole remainder is the pack name.
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// aptDat is set even when false comes back, and so is pack for a file outside Global Scenery; true
// needs at least one 1202 row among the layout rows.
bool layoutFor(const std::string& root, const std::string& icao, LayoutBlock& block)
{
    block = LayoutBlock{};
    ActiveAirport active = findActiveAirport(root, icao);
    block.aptDat = active.file;
    if (block.aptDat.empty())
        return false;
    std::string path = block.aptDat;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.find("/Global Scenery/") != std::string::npos)
        return false;  // the global airports are never uploaded
    block.pack = packNameOf(block.aptDat);
    if (!active.found.hasBlock)
        return false;
    for (std::string& row : active.found.rows) {
        const std::string_view ff = firstField(row);
        if (!layoutRow(ff))
            continue;
        if (ff == "1201")
            ++block.nodes;
        else if (ff == "1202")
            ++block.edges;
        // The rows are moved out of the local active copy, which is not read again.
        block.rows.push_back(std::move(row));
    }
    block.fingerprint = routingFingerprint(block.rows);
    return block.edges > 0;
}

// Nodes are keyed by token 4 of their 1201 row, and a repeated key keeps the later row. A 1202 row
// looks up its nodes when it is met, so an edge that comes before its nodes, or names an unknown
// node, is dropped.
std::vector<TaxiEdge> taxiEdgesFromBlock(const std::vector<std::string>& blockRows)
{
    std::vector<TaxiEdge> edges;
    std::unordered_map<std::string, Pt> nodes;
    for (const std::string& row : blockRows) {
        const std::vector<std::string> t = tok(row);
        if (t.size() < 5)
            continue;
        if (t[0] == "1201") {
            nodes[t[4]] = Pt{numOr0(t[1]), numOr0(t[2])};
        } else if (t[0] == "1202" && t.size() >= 6 && t[4].compare(0, 7, "taxiway") == 0) {
            const auto a = nodes.find(t[1]);
            const auto b = nodes.find(t[2]);
            if (a == nodes.end() || b == nodes.end())
                continue;
            TaxiEdge e{a->second, b->second, t[5]};
            for (std::size_t i = 6; i < t.size(); ++i)
                e.name += " " + t[i];
            edges.push_back(std::move(e));
        }
    }
    return edges;
}

}  // namespace ftg
