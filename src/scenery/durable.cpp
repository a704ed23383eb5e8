// The cut mark beside a cut apt.dat and the cut manifest.
#include "scenery/durable.h"

#include "core/native_path.h"
#include "scenery/numbers.h"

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
    if (!readSmallFile(file + kCutMarkSuffix, text))
        return mark;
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
