// The rules that find an airport in apt.dat files, read plainly from their description and written
// apart from the plug-in's code, for differential tests and fuzz targets: every file is read whole
// and split into rows, and each rule is applied row by row. Slow on purpose; never share code with
// the readers it checks.
#pragma once
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace aptoracle {

// The whole file; false when it cannot be opened.
inline bool readWhole(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// The rows of a text: split at line feeds, one trailing carriage return removed from each; a last
// row without a line feed is a row, nothing after the last line feed is.
inline std::vector<std::string> rows(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        std::string row = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        out.push_back(std::move(row));
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return out;
}

inline std::vector<std::string> tokens(const std::string& row)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : row) {
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Whether the file defines the airport: a row whose first token is 1, 16 or 17 with field 5 the
// identifier, or 1302 with field 2 "icao_code" and field 3 the identifier; anywhere in the file.
inline bool defines(const std::string& text, const std::string& icao)
{
    for (const std::string& row : rows(text)) {
        if (row.empty() || row[0] != '1')
            continue;
        const std::vector<std::string> t = tokens(row);
        if ((t[0] == "1" || t[0] == "16" || t[0] == "17") && t.size() >= 5 && t[4] == icao)
            return true;
        if (t[0] == "1302" && t.size() >= 3 && t[1] == "icao_code" && t[2] == icao)
            return true;
    }
    return false;
}

// A block's identifier: the first row beginning with "1302" that has three tokens or more, the
// second "icao_code", gives its third; without one, field 5 of the header; else "".
inline std::string blockId(const std::vector<std::string>& block)
{
    for (const std::string& row : block) {
        if (row.compare(0, 4, "1302") != 0)
            continue;
        const std::vector<std::string> t = tokens(row);
        if (t.size() >= 3 && t[1] == "icao_code")
            return t[2];
    }
    const std::vector<std::string> h = tokens(block.front());
    return h.size() >= 5 ? h[4] : "";
}

// The blocks of a text: a header (first field, up to the first blank, 1, 16 or 17) starts one, a
// "99" first field or the end of the text ends it.
inline std::vector<std::vector<std::string>> blocks(const std::string& text)
{
    std::vector<std::vector<std::string>> out;
    bool open = false;
    for (const std::string& row : rows(text)) {
        const std::string first = row.substr(0, row.find(' '));
        if (first == "1" || first == "16" || first == "17") {
            out.push_back({row});
            open = true;
        } else if (first == "99") {
            open = false;
        } else if (open) {
            out.back().push_back(row);
        }
    }
    return out;
}

// The first block whose identifier is icao; false when there is none.
inline bool firstBlock(const std::string& text, const std::string& icao, std::vector<std::string>& block)
{
    for (const std::vector<std::string>& b : blocks(text))
        if (blockId(b) == icao) {
            block = b;
            return true;
        }
    block.clear();
    return false;
}

inline bool fileDefines(const std::string& path, const std::string& icao)
{
    std::string text;
    return readWhole(path, text) && defines(text, icao);
}

// The active apt.dat under the simulator root (ending with '/'): the first enabled pack of
// Custom Scenery/scenery_packs.ini whose file exists and defines the airport, *GLOBAL_AIRPORTS*
// standing for the global airports' file at its place, that file last; "" when none defines it.
inline std::string active(const std::string& root, const std::string& icao)
{
    const std::string global = root + "Global Scenery/Global Airports/Earth nav data/apt.dat";
    std::string ini;
    if (readWhole(root + "Custom Scenery/scenery_packs.ini", ini)) {
        for (const std::string& row : rows(ini)) {
            // A row longer than 64 KiB is passed over, and so is a path holding a NUL (which names
            // no file the system would open).
            if (row.compare(0, 13, "SCENERY_PACK ") != 0 || row.size() > (64u << 10) ||
                row.find('\0') != std::string::npos)
                continue;
            std::string p = row.substr(13);
            while (!p.empty() && (p.back() == ' ' || p.back() == '/'))
                p.pop_back();
            if (p == "*GLOBAL_AIRPORTS*") {
                if (fileDefines(global, icao))
                    return global;
                continue;
            }
            for (char& c : p)
                if (c == '\\')
                    c = '/';
            if (p.find(':') == std::string::npos && (p.empty() || p[0] != '/'))
                p = root + p;
            p += "/Earth nav data/apt.dat";
            struct stat st;
            if (::stat(p.c_str(), &st) == 0 && fileDefines(p, icao))
                return p;
        }
    }
    return fileDefines(global, icao) ? global : "";
}

}  // namespace aptoracle
