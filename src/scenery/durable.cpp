// The cut mark beside a cut apt.dat and the cut manifest.
#include "scenery/durable.h"

#include "core/log.h"
#include "core/native_path.h"
#include "scenery/numbers.h"

#include <cerrno>
#include <string_view>

namespace ftg {

void writeMark(const std::string& file, std::int64_t size, std::int64_t mtime)
{
    writeFileReplacing(file + kCutMarkSuffix, std::to_string(size) + " " + std::to_string(mtime) + "\n");
}

CutMark readCutMark(const std::string& file)
{
    CutMark mark;
    std::string text;
    bool absent = false;
    if (!readRegularFile(file + kCutMarkSuffix, text, kCutMarkMaxBytes, &absent)) {
        // The mark lies in the scenery pack: whatever stands there is read only as far as a mark goes.
        if (!absent)
            logAt(LOG_INFO, escapeControl(file + kCutMarkSuffix) + " is no cut mark (" + lastFileFault().reason +
                                ") - taken as none");
        return mark;
    }
    std::string_view rest(text);
    std::int64_t size = 0, mtime = 0;
    if (!takeInt(rest, size) || !takeInt(rest, mtime))
        return mark;
    mark.size = size;
    mark.mtime = mtime;
    mark.ok = true;
    return mark;
}

void clearCutMark(const std::string& file)
{
    removeFile(file + kCutMarkSuffix);
}

namespace {

bool absentHere(int err)
{
    return err == ENOENT;
}

}  // namespace

PackState packState(const std::string& file, std::string& why)
{
    why.clear();
    const std::string orig = file + kBackupSuffix;
    std::int64_t size = 0, mtime = 0;
    errno = 0;
    if (fileStat(file, size, mtime))
        return PackState::present;
    const int fileErr = errno;
    errno = 0;
    if (fileStat(orig, size, mtime))
        return PackState::present;
    const int origErr = errno;
    if (!absentHere(fileErr) || !absentHere(origErr)) {
        why = "cannot reach " + (absentHere(fileErr) ? orig : file) + ": " +
              errnoText(absentHere(fileErr) ? origErr : fileErr);
        return PackState::unreachable;
    }
    // The folders from the apt.dat's up to the pack's parent: the first that is there must be a
    // folder that can be reached, and every one below it absent (no link whose target is missing).
    std::string dir = file;
    for (int up = 0; up < 3; ++up) {
        const std::size_t slash = dir.find_last_of("/\\");
        if (slash == std::string::npos || slash == 0) {
            why = "cannot reach the folders of " + file;
            return PackState::unreachable;
        }
        dir.resize(slash);
        if (isSymlink(dir) && !fileStat(dir, size, mtime)) {
            why = dir + " is a link whose target cannot be reached";
            return PackState::unreachable;
        }
        errno = 0;
        if (fileStat(dir, size, mtime))
            return PackState::gone;
        if (!absentHere(errno)) {
            why = "cannot reach " + dir + ": " + errnoText(errno);
            return PackState::unreachable;
        }
    }
    why = "cannot reach " + dir + ": " + errnoText(ENOENT);
    return PackState::unreachable;
}

bool markSays(const CutMark& mark, const std::string& file)
{
    if (!mark.ok)
        return false;
    std::int64_t size = 0, mtime = 0;
    if (!fileStat(file, size, mtime))
        return false;
    if (mark.size < 0) {
        // An interrupted cut: its provisional mark vouches for the file for an hour.
        std::int64_t markSize = 0, markTime = 0;
        if (!fileStat(file + kCutMarkSuffix, markSize, markTime))
            return true;
        return mtime <= markTime + 3600;
    }
    return size == mark.size && mtime == mark.mtime;
}

}  // namespace ftg
