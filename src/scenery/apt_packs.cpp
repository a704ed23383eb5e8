// apt.dat rows, tokens and airport blocks, and the active apt.dat of an airport in scenery-pack order.
#include "scenery/apt_file.h"

#include "core/log.h"
#include "core/native_path.h"
#include "scenery/durable.h"
#include "scenery/numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ftg {

std::vector<std::string> tok(std::string_view row)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = row.size();
    while (i < n) {
        while (i < n && isRowBlank(row[i]))
            ++i;
        const std::size_t b = i;
        while (i < n && !isRowBlank(row[i]))
            ++i;
        if (i > b)
            out.emplace_back(row.substr(b, i - b));
    }
    return out;
}

std::string_view firstField(std::string_view row)
{
    const std::size_t sp = row.find(' ');
    return sp == std::string_view::npos ? row : row.substr(0, sp);
}

LineReader::~LineReader()
{
    if (f)
        g_fileOps.close(f);
}

bool openLines(LineReader& in, const std::string& path)
{
    in.f = pathHoldsNul(path) ? nullptr : g_fileOps.open(path.c_str(), "rb");
    if (!in.f)
        return false;
    // The reader buffers by itself: a stream buffer would only split each read in two.
    std::setvbuf(in.f, nullptr, _IONBF, 0);
    in.buf.clear();  // sized to the file by the first read
    in.beg = in.end = 0;
    in.eof = in.failed = false;
    in.consumed = 0;
    in.strippedCr = false;
    in.rows = 0;
    in.skipping = false;
    return true;
}

bool nextLine(LineReader& in, std::string_view& row)
{
    if (!in.f)
        return false;
    for (;;) {
        const char* base = in.buf.data();
        const void* nl = in.end > in.beg ? std::memchr(base + in.beg, '\n', in.end - in.beg) : nullptr;
        std::size_t len = 0;
        bool have = false;
        if (nl) {
            len = static_cast<std::size_t>(static_cast<const char*>(nl) - (base + in.beg));
            have = true;
        } else if (in.eof || in.failed) {
            // The last row may lack its line feed; after a read error no partial row is handed out.
            if (in.failed || (in.beg == in.end && !in.skipping))
                return false;
            len = in.end - in.beg;
            have = true;
        }
        // A row's length is that of its text, its line end apart: a partial row may still end in
        // the carriage return before its line feed.
        const bool tooLong =
            in.maxRow > 0 && (have ? len - (len > 0 && base[in.beg + len - 1] == '\r' ? 1 : 0) > in.maxRow
                                   : in.end - in.beg > in.maxRow + 1);
        if (tooLong && !in.skipping) {
            ++in.rows;
            in.skipping = true;
        }
        if (in.skipping) {
            // A row that is passed over: dropped as it is read, never held whole.
            const std::size_t drop = have ? len + (nl ? 1 : 0) : in.end - in.beg;
            in.consumed += static_cast<long long>(drop);
            in.beg += drop;
            if (have) {
                in.skipping = false;
                if (in.onLongRow)
                    in.onLongRow(in.rows);
                continue;
            }
        } else if (have) {
            ++in.rows;
            row = std::string_view(base + in.beg, len);
            in.beg += len + (nl ? 1 : 0);
            in.consumed += static_cast<long long>(len + (nl ? 1 : 0));
            if (!row.empty() && row.back() == '\r') {
                row.remove_suffix(1);
                in.strippedCr = true;
            }
            return true;
        }
        // Need more bytes: keep the partial row at the front, grow the buffer for a very long row.
        if (in.beg > 0) {
            std::memmove(in.buf.data(), base + in.beg, in.end - in.beg);
            in.end -= in.beg;
            in.beg = 0;
        }
        if (in.buf.empty())
            in.buf.resize(readBufferSize(in.f, 0, in.cap));
        else if (in.end == in.buf.size())
            in.buf.resize(in.buf.size() * 2);
        const long long got = readUnlessStopped(in.f, in.buf.data() + in.end, in.buf.size() - in.end);
        if (got < 0)
            in.failed = true;
        else if (got == 0)
            in.eof = true;
        else
            in.end += static_cast<std::size_t>(got);
    }
}

namespace {

bool isHeaderField(std::string_view ff)
{
    return ff == "1" || ff == "16" || ff == "17";
}

// The first token of a row (the characters up to its first white space; the row starts with one).
std::string_view firstToken(std::string_view row)
{
    std::size_t k = 0;
    while (k < row.size() && !isRowBlank(row[k]))
        ++k;
    return row.substr(0, k);
}

}  // namespace

bool splitBlocks(LineReader& in, const BlockFn& onBlock, const LooseFn& onLoose)
{
    // Row strings are recycled from block to block, so that streaming the global airports' file
    // costs no allocation per row.
    std::vector<std::string> pool, rows;
    std::size_t n = 0;
    bool inBlock = false;
    auto finishBlock = [&]() {
        inBlock = false;
        rows.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            rows[i].swap(pool[i]);
        const std::string icao = blockIcao(tok(rows[0]), rows);
        const bool more = onBlock(icao, rows);
        const std::size_t back = std::min(n, rows.size());
        for (std::size_t i = 0; i < back; ++i)
            pool[i].swap(rows[i]);
        rows.clear();
        n = 0;
        return more;
    };
    std::string_view row;
    while (nextLine(in, row)) {
        const std::string_view ff = firstField(row);
        if (isHeaderField(ff)) {
            if (inBlock && !finishBlock())
                return true;
            inBlock = true;
        } else if (ff == "99") {
            if (inBlock && !finishBlock())
                return true;
            if (!onLoose(row))
                return true;
            continue;
        }
        if (inBlock) {
            if (n == pool.size())
                pool.emplace_back();
            pool[n++].assign(row.data(), row.size());
        } else if (!onLoose(row)) {
            return true;
        }
    }
    if (in.failed)
        return false;
    if (inBlock)
        finishBlock();
    return true;
}

namespace {

const void* lastByte(const char* b, char c, std::size_t n)
{
#if defined(__GLIBC__)
    return memrchr(b, c, n);
#else
    while (n > 0)
        if (b[--n] == c)
            return b + n;
    return nullptr;
#endif
}

// Finds needle in [b, b + n). apt.dat is mostly digits, blanks and dots: the search runs on the
// needle's first letter (a rare byte there) with memchr and compares around each hit.
const void* findBytes(const char* b, std::size_t n, const std::string& needle)
{
    const std::size_t m = needle.size();
    if (m == 0 || m > n)
        return nullptr;
    std::size_t k = 0;
    while (k < m && ((needle[k] >= '0' && needle[k] <= '9') || needle[k] == '.'))
        ++k;
    if (k == m)
        k = 0;
    const char key = needle[k];
    const char* p = b + k;
    const char* last = b + (n - m) + k;  // the key's last possible place
    while (p <= last) {
        const void* hit = std::memchr(p, key, static_cast<std::size_t>(last - p) + 1);
        if (!hit)
            return nullptr;
        const char* start = static_cast<const char*>(hit) - k;
        if (std::memcmp(start, needle.data(), m) == 0)
            return start;
        p = static_cast<const char*>(hit) + 1;
    }
    return nullptr;
}

// Marks a pass failed, keeping the system's reason for its first failure.
void failPass(PassEnd& pass)
{
    if (!pass.failed)
        pass.err = errno != 0 ? errno : EIO;
    pass.failed = true;
}

// Visits, from offset `from` (a row start) of f, every row that contains icao, in file order:
// visit(row, beg, end) with the row's offsets (end past its line feed) answers whether to read
// on. A row without the identifier's bytes cannot name the airport, so the file is searched for
// the identifier and only the rows around a hit are looked at. f is read sequentially; visit must
// not move it. watchCr: keep pass.lastCr (a search of every byte, so only when asked).
template <typename Visit>
void scanRowsNaming(std::FILE* f, long long from, const std::string& icao, bool watchCr, Visit&& visit, PassEnd& pass)
{
    if (icao.empty())
        return;
    if (!seekTo(f, from)) {
        failPass(pass);
        return;
    }
    // A quarter of a megabyte: the chunk the kernel has just copied is searched while it is still
    // in the processor's cache (a larger one measured slower through the global airports' file).
    std::vector<char> buf(readBufferSize(f, from, 1 << 18));
    std::size_t len = 0;
    long long base = from;  // file offset of buf[0], always a row start
    for (bool eof = false; !eof;) {
        if (len == buf.size())
            buf.resize(buf.size() * 2);
        const long long got = readUnlessStopped(f, buf.data() + len, buf.size() - len);
        if (got < 0) {
            failPass(pass);
            return;
        }
        eof = got == 0;
        if (got > 0) {
            const char* fresh = buf.data() + len;
            if (const void* cr = watchCr ? lastByte(fresh, '\r', static_cast<std::size_t>(got)) : nullptr)
                pass.lastCr = base + static_cast<long long>(static_cast<const char*>(cr) - buf.data());
            pass.last = fresh[got - 1];
        }
        len += static_cast<std::size_t>(got);
        const char* b = buf.data();
        std::size_t limit = len;  // complete rows only, unless the file ended
        if (!eof) {
            const void* lastNl = len ? lastByte(b, '\n', len) : nullptr;
            limit = lastNl ? static_cast<std::size_t>(static_cast<const char*>(lastNl) - b) + 1 : 0;
        }
        std::size_t pos = 0;
        while (pos < limit) {
            const void* hit = findBytes(b + pos, limit - pos, icao);
            if (!hit)
                break;
            const std::size_t h = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
            const void* prevNl = h > pos ? lastByte(b + pos, '\n', h - pos) : nullptr;
            const std::size_t ls = prevNl ? static_cast<std::size_t>(static_cast<const char*>(prevNl) - b) + 1 : pos;
            const void* nl = std::memchr(b + h, '\n', limit - h);
            const std::size_t le = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - b) : limit;
            std::string_view row(b + ls, le - ls);
            if (!row.empty() && row.back() == '\r')
                row.remove_suffix(1);
            if (!visit(row, base + static_cast<long long>(ls), base + static_cast<long long>(nl ? le + 1 : le)))
                return;
            pos = nl ? le + 1 : limit;
        }
        std::memmove(buf.data(), b + limit, len - limit);
        base += static_cast<long long>(limit);
        len -= limit;
    }
    pass.atEnd = true;
    pass.size = base + static_cast<long long>(len);
}

// aptContains' rule for one row: a header code ("1", "16", "17" as the first token) naming the
// airport in field 5, or "1302 icao_code" naming it in field 3.
bool definesIcao(std::string_view row, const std::string& icao)
{
    if (row.empty() || row[0] != '1')
        return false;
    const std::string_view code = firstToken(row);
    if (code != "1" && code != "16" && code != "17" && code != "1302")
        return false;
    const std::vector<std::string> t = tok(row);
    if (code == "1302")
        return t.size() >= 3 && t[1] == "icao_code" && t[2] == icao;
    return t.size() >= 5 && t[4] == icao;
}

// A row that can give its block the identifier: a header (by its first field) naming it, or a
// "1302 icao_code" row naming it.
bool namesBlock(std::string_view row, const std::string& icao)
{
    if (isHeaderField(firstField(row))) {
        const std::vector<std::string> t = tok(row);
        return t.size() >= 5 && t[4] == icao;
    }
    if (row.substr(0, 4) != "1302")
        return false;
    const std::vector<std::string> t = tok(row);
    return t.size() >= 3 && t[1] == "icao_code" && t[2] == icao;
}

// The offset of the header of the block holding the row at `at`; -1 when the row belongs to no
// block (a "99" row or the start of the file comes first). Reads backwards.
long long headerBefore(std::FILE* f, long long at, bool& failed)
{
    failed = false;
    std::string back;         // the file's bytes [at - back.size(), at)
    long long cur = at;       // the row ending just before cur is looked at next
    std::size_t chunk = 1 << 16;
    while (cur > 0) {
        // The row before cur ends with the line feed at cur - 1; find the line feed before it.
        const long long lfAt = cur - 1;
        long long start = -1;
        for (;;) {
            const long long have0 = at - static_cast<long long>(back.size());
            if (lfAt >= have0) {
                const std::size_t upto = static_cast<std::size_t>(lfAt - have0);
                const void* p = upto ? lastByte(back.data(), '\n', upto) : nullptr;
                if (p) {
                    start = have0 + (static_cast<const char*>(p) - back.data()) + 1;
                    break;
                }
            }
            if (have0 == 0) {
                start = 0;
                break;
            }
            const long long from = std::max(0LL, have0 - static_cast<long long>(chunk));
            std::string more(static_cast<std::size_t>(have0 - from), '\0');
            if (!seekTo(f, from) ||
                g_fileOps.read(f, more.data(), more.size()) != static_cast<long long>(more.size())) {
                failed = true;
                return -1;
            }
            back.insert(0, more);
            chunk *= 2;
        }
        const long long have0 = at - static_cast<long long>(back.size());
        std::string_view row(back.data() + (start - have0), static_cast<std::size_t>(lfAt - start));
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        const std::string_view ff = firstField(row);
        if (isHeaderField(ff))
            return start;
        if (ff == "99")
            return -1;
        cur = start;
    }
    return -1;
}

// The block holding a row that names the airport (a header or a 1302 row, at offsets [beg, end)),
// read through a stream of its own so that the pass's stream reads on undisturbed. 1: span holds
// the block; 0: the row belongs to no block; -1: a read error.
int blockOfRow(const std::string& file, std::string_view row, long long beg, BlockSpan& span)
{
    span.rows.clear();
    LineReader in;
    in.cap = 1 << 16;  // a block is short next to the file: read little past its end
    if (!openLines(in, file))
        return -1;
    long long start = beg;
    if (!isHeaderField(firstField(row))) {
        bool failed = false;
        start = headerBefore(in.f, beg, failed);
        if (failed)
            return -1;
        if (start < 0)
            return 0;
    }
    if (!seekTo(in.f, start))
        return -1;
    std::string_view r;
    long long before = 0;
    while (nextLine(in, r)) {
        const std::string_view ff = firstField(r);
        if (!span.rows.empty() && (isHeaderField(ff) || ff == "99"))
            break;
        span.rows.emplace_back(r);
        before = in.consumed;
    }
    if (in.failed || span.rows.empty())  // no row at the header's offset: the file changed under the pass
        return -1;
    span.start = start;
    span.next = start + before;
    return 1;
}

// The one pass under every airport search in file: tells whether a row qualifies for aptContains
// (when wantDefines: defines), and hands the airport's blocks, in file order, to onBlock (when
// given) until it answers false. Stops as soon as nothing more is wanted.
void airportPass(const std::string& file, const std::string& icao, bool wantDefines, bool& defines,
                 const SpanFn* onBlock, bool watchCr, PassEnd& pass)
{
    defines = false;
    LineReader in;
    if (!openLines(in, file)) {
        failPass(pass);
        return;
    }
    bool wantBlocks = onBlock != nullptr;
    long long skipTo = 0;  // rows before it lie in a block already looked at
    BlockSpan span;
    scanRowsNaming(in.f, 0, icao, watchCr, [&](std::string_view row, long long beg, long long end) {
        if (wantDefines && definesIcao(row, icao)) {
            defines = true;
            wantDefines = false;
        }
        if (wantBlocks && beg >= skipTo && namesBlock(row, icao)) {
            const int got = blockOfRow(file, row, beg, span);
            if (got < 0) {
                failPass(pass);
                return false;
            }
            skipTo = got ? std::max(span.next, end) : end;
            // The block's identifier is decided by its header and first 1302 row: a later row of
            // the same block cannot change it.
            if (got && blockIcao(tok(span.rows.front()), span.rows) == icao && !(*onBlock)(span, pass))
                wantBlocks = false;
        }
        return wantDefines || wantBlocks;
    }, pass);
}

}  // namespace

bool forEachAirportBlock(const std::string& file, const std::string& icao, const SpanFn& onBlock, PassEnd& pass,
                         bool watchCr)
{
    pass = PassEnd{};
    bool defines = false;
    airportPass(file, icao, false, defines, &onBlock, watchCr, pass);
    return !pass.failed;
}

AirportInFile findAirportIn(const std::string& file, const std::string& icao)
{
    AirportInFile out;
    PassEnd pass;
    const SpanFn first = [&](BlockSpan& span, const PassEnd&) {
        out.hasBlock = true;
        out.rows = std::move(span.rows);
        return false;
    };
    airportPass(file, icao, true, out.defines, &first, false, pass);
    out.failed = pass.failed;
    out.err = pass.err;
    return out;
}

bool readAirportBlock(const std::string& file, const std::string& icao, std::vector<std::string>& rows,
                      bool* readFailed)
{
    rows.clear();
    bool found = false;
    PassEnd pass;
    const bool read = forEachAirportBlock(file, icao, [&](BlockSpan& span, const PassEnd&) {
        rows = std::move(span.rows);
        found = true;
        return false;
    }, pass);
    if (readFailed)
        *readFailed = !read;
    return read && found;
}

bool aptContains(const std::string& file, const std::string& icao)
{
    bool defines = false;
    PassEnd pass;
    airportPass(file, icao, true, defines, nullptr, false, pass);
    return defines;
}

std::string trimPackEntry(std::string entry)
{
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '/'))
        entry.pop_back();
    return entry;
}

std::string packAptDat(const std::string& root, std::string entry)
{
    if (pathHoldsNul(entry))
        return std::string();
    std::replace(entry.begin(), entry.end(), '\\', '/');
    if (entry.find(':') == std::string::npos && (entry.empty() || entry[0] != '/'))
        entry = root + entry;
    return entry + "/Earth nav data/apt.dat";
}

std::string cutPathRefusal(const std::string& path)
{
    if (pathHoldsNul(path))
        return "the path holds a NUL byte";
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    static const std::string kTail = "/Earth nav data/apt.dat";
    if (p.size() <= kTail.size() || p.compare(p.size() - kTail.size(), kTail.size(), kTail) != 0)
        return "not an apt.dat path";
    // Only one spelling of a file, and one that cannot leave its folder: an absolute path whose
    // components are all names.
    std::size_t from = 0;
    if (p[0] == '/')
        from = 1;
    else if (p.size() > 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && p[2] == '/')
        from = 3;
    else
        return "a relative path";
#if defined(_WIN32)
    if (from == 1 && p.size() > 1 && p[1] == '/')
        from = 2;  // a network share, \\server\share
#endif
    for (std::size_t at = from; at <= p.size();) {
        std::size_t end = p.find('/', at);
        if (end == std::string::npos)
            end = p.size();
        const std::string_view part(p.data() + at, end - at);
        if (part.empty())
            return "the path has an empty component";
        if (part == "." || part == "..")
            return "the path has a '" + std::string(part) + "' component";
        at = end + 1;
    }
    return std::string();
}

std::set<std::string> listedPackFiles(const std::string& root)
{
    std::set<std::string> out;
    LineReader ini;
    ini.maxRow = kPackRowMaxBytes;
    if (!openLines(ini, root + "Custom Scenery/scenery_packs.ini"))
        return out;
    static constexpr std::string_view kOn = "SCENERY_PACK ", kOff = "SCENERY_PACK_DISABLED ";
    std::string_view row;
    while (nextLine(ini, row) && out.size() < kPackListMax) {
        std::string_view entry;
        if (row.substr(0, kOn.size()) == kOn)
            entry = row.substr(kOn.size());
        else if (row.substr(0, kOff.size()) == kOff)
            entry = row.substr(kOff.size());
        else
            continue;
        std::string path = packAptDat(root, trimPackEntry(std::string(entry)));
        std::replace(path.begin(), path.end(), '\\', '/');
        if (!path.empty())
            out.insert(std::move(path));
    }
    return out;
}

std::string sceneryTieRefusal(const std::string& root, const std::string& file, const std::set<std::string>& listed)
{
    std::string p = file, r = root;
    std::replace(p.begin(), p.end(), '\\', '/');
    std::replace(r.begin(), r.end(), '\\', '/');
    const std::string custom = r + "Custom Scenery/";
    if (!r.empty() && p.compare(0, custom.size(), custom) == 0)
        return std::string();
    std::string global = globalAptDat(r);
    if (!r.empty() && p == global)
        return std::string();
    if (listed.count(p))
        return std::string();
    return "not a pack of this simulator's scenery (under Custom Scenery, named in scenery_packs.ini or the global "
           "airports)";
}

std::string globalAptDat(const std::string& root)
{
    return root + "Global Scenery/Global Airports/Earth nav data/apt.dat";
}

namespace {

// The first file in pack order for which defines(path) holds; "" when none does. A pack file whose
// status cannot be queried for another reason than its absence is passed over like a missing one,
// and named in skipped (when given and still empty).
template <typename Defines>
std::string firstDefining(const std::string& root, Defines&& defines, std::string* skipped = nullptr)
{
    const std::string global = globalAptDat(root);
    // The global file is large: when it is listed and lacks the airport, the last-resort test
    // reuses that answer instead of reading it again.
    int globalHas = -1;
    auto globalDefines = [&]() {
        if (globalHas < 0)
            globalHas = defines(global) ? 1 : 0;
        return globalHas == 1;
    };
    LineReader ini;
    ini.maxRow = kPackRowMaxBytes;
    ini.onLongRow = [](long long row) {
        logAt(LOG_INFO, "scenery_packs.ini line " + std::to_string(row) + " is longer than " +
                            std::to_string(kPackRowMaxBytes) + " bytes - passed over");
    };
    if (openLines(ini, root + "Custom Scenery/scenery_packs.ini")) {
        static constexpr std::string_view kEntry = "SCENERY_PACK ";
        std::string_view row;
        while (nextLine(ini, row)) {
            if (row.substr(0, kEntry.size()) != kEntry)
                continue;
            const std::string entry = trimPackEntry(std::string(row.substr(kEntry.size())));
            if (entry == "*GLOBAL_AIRPORTS*") {
                if (globalDefines())
                    return global;
                continue;
            }
            const std::string path = packAptDat(root, entry);
            if (path.empty()) {
                logAt(LOG_INFO, "scenery_packs.ini line " + std::to_string(ini.rows) +
                                    ": the pack path holds a NUL byte - passed over: " + escapeControl(entry));
                continue;
            }
            errno = 0;
            if (!fileExists(path)) {
                if (skipped && skipped->empty() && errno != 0 && errno != ENOENT && errno != ENOTDIR)
                    *skipped = "cannot read " + path + ": " + errnoText(errno);
                continue;
            }
            if (defines(path))
                return path;
        }
    }
    return globalDefines() ? global : std::string();
}

}  // namespace

std::string activeAptDatFor(const std::string& root, const std::string& icao)
{
    return firstDefining(root, [&](const std::string& path) { return aptContains(path, icao); });
}

ActiveAirport findActiveAirport(const std::string& root, const std::string& icao)
{
    ActiveAirport out;
    out.file = firstDefining(root, [&](const std::string& path) {
        AirportInFile in = findAirportIn(path, icao);
        if (!in.defines) {
            // A missing file (the global one is not looked for first) is no unreadable one.
            if (in.failed && in.err != ENOENT && in.err != ENOTDIR && out.skipped.empty())
                out.skipped = "cannot read " + path + ": " + errnoText(in.err);
            return false;
        }
        out.found = std::move(in);
        return true;
    }, &out.skipped);
    return out;
}

std::string blockIcao(const std::vector<std::string>& headerTokens, const std::vector<std::string>& blockRows)
{
    for (const std::string& row : blockRows) {
        if (row.compare(0, 4, "1302") != 0)
            continue;
        const std::vector<std::string> t = tok(row);
        if (t.size() >= 3 && t[1] == "icao_code")
            return t[2];
    }
    return headerTokens.size() >= 5 ? headerTokens[4] : std::string();
}

}  // namespace ftg
