// The length-preserving rewrite of apt.dat: streamed block by block through a temporary file,
// light codes blanked in place, the file replaced only when something changed.
#include "scenery/surgery.h"

#include "core/native_path.h"
#include "scenery/durable.h"
#include "scenery/light_runs.h"
#include "scenery/numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ftg {

namespace {

// Records the first fault of a rewrite: what failed, on which file, and the system's reason.
void noteFirstFault(const std::string& what, const std::string& path)
{
    if (lastFileFault().text.empty())
        noteFileFault(what, path);
}

// Buffered writes through the file seam; the first failure sticks.
struct RowWriter {
    std::FILE* f = nullptr;
    std::string path;  // the file written, for the fault of a failed write
    std::string buf;
    bool ok = true;
    void row(std::string_view r)
    {
        buf.append(r.data(), r.size());
        buf.push_back('\n');
        if (buf.size() >= (1u << 20))
            flush();
    }
    void raw(const char* data, std::size_t n)
    {
        buf.append(data, n);
        if (buf.size() >= (1u << 20))
            flush();
    }
    // Writes data straight to the file after what is buffered.
    void direct(const char* data, std::size_t n)
    {
        flush();
        if (ok && n && !g_fileOps.write(f, data, n))
            fail();
    }
    void flush()
    {
        if (ok && !buf.empty() && !g_fileOps.write(f, buf.data(), buf.size()))
            fail();
        buf.clear();
    }
    void fail()
    {
        noteFirstFault("cannot write", path);
        ok = false;
    }
};

// The fields of a row for the strip: [begin, end) offsets of the runs between the white space the
// tokeniser splits at, so that the strip sees the same fields and features as the extraction.
std::vector<std::pair<std::size_t, std::size_t>> stripFields(const std::string& row)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = 0;
    while (i < row.size()) {
        while (i < row.size() && isRowBlank(row[i]))
            ++i;
        const std::size_t b = i;
        while (i < row.size() && !isRowBlank(row[i]))
            ++i;
        if (i > b)
            out.emplace_back(b, i);
    }
    return out;
}

bool opensFeature(const std::string& row)
{
    std::size_t i = 0;
    while (i < row.size() && isRowBlank(row[i]))
        ++i;
    if (row.compare(i, 3, "120") != 0)
        return false;
    const std::size_t after = i + 3;
    return after == row.size() || isRowBlank(row[after]);
}

}  // namespace

bool stripBlockLights(std::vector<std::string>& blockRows, const std::set<int>& takenFeatures,
                      const std::set<int>& holdFeatures)
{
    int feature = -1;
    bool open = false;
    bool blanked = false;
    for (std::string& row : blockRows) {
        if (opensFeature(row)) {
            ++feature;
            open = true;
            continue;
        }
        const auto fields = stripFields(row);
        if (fields.empty())
            continue;
        const std::string_view code(row.data() + fields[0].first, fields[0].second - fields[0].first);
        const bool nodeRow = code.size() == 3 && code[0] == '1' && code[1] == '1' && code[2] >= '1' && code[2] <= '6';
        if (!nodeRow) {
            open = false;
            continue;
        }
        const bool taken = takenFeatures.count(feature) > 0;
        const bool hold = holdFeatures.count(feature) > 0;
        if (!open || (!taken && !hold))
            continue;
        // End nodes (115, 116) light no segment and keep their codes.
        std::size_t from = 0;
        if (code == "111" || code == "113")
            from = 3;
        else if (code == "112" || code == "114")
            from = 5;  // after the control point
        else
            continue;
        for (std::size_t k = from; k < fields.size(); ++k) {
            const auto [b, e] = fields[k];
            // The same light-code rule as the extraction: a field of digits only, by its value.
            const int light = lightCodeOf(std::string_view(row.data() + b, e - b));
            if (((light == 101 || light == 105) && taken) || ((light == 103 || light == 104) && hold)) {
                row.replace(b, e - b, e - b, ' ');
                blanked = true;
            }
        }
    }
    return blanked;
}

namespace {

// Copies the bytes [from, to) of in (to < 0: up to the end) as the row-by-row rewrite would write
// them: the carriage return before each line feed dropped, and a last row without a line feed
// closed with one. False on a read error.
bool copyRows(std::FILE* in, long long from, long long to, RowWriter& out)
{
    if (!seekTo(in, from))
        return false;
    std::vector<char> buf(readBufferSize(in, from, 4 << 20));
    long long left = to < 0 ? -1 : to - from;
    bool pendingCr = false;  // a CR ended the previous chunk
    char last = '\n';
    while (left != 0) {
        const std::size_t want = left < 0 ? buf.size() : static_cast<std::size_t>(std::min<long long>(left, buf.size()));
        const long long got = readUnlessStopped(in, buf.data(), want);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (left > 0)
            left -= got;
        const char* p = buf.data();
        const char* e = p + got;
        if (pendingCr) {
            if (*p != '\n')
                out.raw("\r", 1);
            pendingCr = false;
        }
        if (!std::memchr(p, '\r', static_cast<std::size_t>(e - p))) {
            out.direct(p, static_cast<std::size_t>(e - p));  // the common LF chunk: no second copy
            p = e;
        }
        while (p < e) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(e - p)));
            const char* stop = cr ? cr : e;
            out.raw(p, static_cast<std::size_t>(stop - p));
            if (!cr)
                break;
            if (cr + 1 == e)
                pendingCr = true;
            else if (cr[1] != '\n')
                out.raw("\r", 1);
            p = cr + 1;
        }
        last = e[-1];
    }
    if (pendingCr || last != '\n')
        out.raw("\n", 1);  // the file's last row lacked its line feed (a trailing CR is dropped)
    return true;
}

// Closes the files of a rewrite and, when something changed, flushes the temporary file and moves
// it over file; a failed move with file gone puts the backup back.
bool finishRewrite(const std::string& file, LineReader& in, RowWriter& out, bool readOk, bool changed)
{
    const std::string tmp = file + kTmpSuffix;
    out.flush();
    g_fileOps.close(in.f);
    in.f = nullptr;
    const bool closed = g_fileOps.close(out.f);
    if (!closed)
        noteFirstFault("cannot write", tmp);
    if (!readOk || !out.ok || !closed) {
        removeFile(tmp);
        return false;
    }
    if (!changed) {
        removeFile(tmp);
        return true;
    }
    if (!landTempFile(tmp, file)) {
        const std::string orig = file + kBackupSuffix;
        if (!fileExists(file) && fileExists(orig))
            copyFile(orig, file);
        return false;
    }
    return true;
}

// Opens file for a rewrite and its temporary target.
bool openRewrite(const std::string& file, LineReader& in, RowWriter& out)
{
    clearFileFault();
    if (!openLines(in, file)) {
        noteFileFault("cannot open", file);
        return false;
    }
    out.path = file + kTmpSuffix;
    out.f = g_fileOps.open(out.path.c_str(), "wb");
    if (!out.f) {
        noteFileFault("cannot create", out.path);
        return false;
    }
    std::setvbuf(out.f, nullptr, _IONBF, 0);  // the writer buffers by itself
    return true;
}

}  // namespace

bool rewriteBlocks(const std::string& file, const BlockFn& handler, bool& changed)
{
    changed = false;
    LineReader in;
    RowWriter out;
    if (!openRewrite(file, in, out))
        return false;
    const bool read = splitBlocks(
        in,
        [&](const std::string& icao, std::vector<std::string>& rows) {
            if (handler(icao, rows))
                changed = true;
            for (const std::string& r : rows)
                out.row(r);
            return out.ok;
        },
        [&](std::string_view row) {
            out.row(row);
            return out.ok;
        });
    if (!read)
        noteFirstFault("cannot read", file);
    return finishRewrite(file, in, out, read, changed);
}

bool rewriteAirport(const std::string& file, const std::string& icao, const BlockFn& handler, bool& changed)
{
    changed = false;
    LineReader in;  // the rows between the airport's blocks are copied from it
    RowWriter out;
    if (!openRewrite(file, in, out))
        return false;
    long long copied = 0;
    // Rows between the airport's blocks go through unchanged: in the kernel when no row there
    // ends with a carriage return, else through the converting copy.
    auto copyThrough = [&](long long to, bool plain) {
        if (plain) {
            out.flush();
            if (!out.ok)
                return false;
            if (g_fileOps.copyRange(in.f, copied, to - copied, out.f))
                return true;
            noteFirstFault("cannot copy " + file + " into", out.path);
            return false;
        }
        if (copyRows(in.f, copied, to, out))
            return true;
        noteFirstFault("cannot read", file);
        return false;
    };
    // One pass finds the blocks; it has read at least up to each block when it hands it over, so
    // it knows whether a carriage return may lie before it.
    bool ok = true;
    PassEnd pass;
    const bool read = forEachAirportBlock(
        file, icao,
        [&](BlockSpan& span, const PassEnd& sofar) {
            if (!copyThrough(span.start, sofar.lastCr < copied)) {
                ok = false;
                return false;
            }
            if (handler(icao, span.rows))
                changed = true;
            for (const std::string& r : span.rows)
                out.row(r);
            copied = span.next;
            return out.ok;
        },
        pass, true);
    if (!read) {
        errno = pass.err;
        noteFirstFault("cannot read", file);
    }
    ok = ok && read && out.ok;
    if (ok && changed) {
        // The tail: its last row may lack a line feed, which the copy must add.
        const bool plainTail = pass.atEnd && pass.lastCr < copied && pass.size > copied && pass.last == '\n';
        ok = plainTail ? copyThrough(pass.size, true) : copyThrough(-1, false);
    }
    return finishRewrite(file, in, out, ok, changed);
}

BlockFn suppressHandler(const std::string& icao, const SuppressScope& scope, OpResult& result)
{
    return [icao, &scope, &result](const std::string& blockId, std::vector<std::string>& rows) {
        if (blockId != icao)
            return false;  // other airports pass through untouched
        BlockLights lights = classifyBlock(rows, scope);
        result.lines = std::move(lights.lines);
        return stripBlockLights(rows, lights.takenFeatures, lights.holdFeatures);
    };
}

}  // namespace ftg
