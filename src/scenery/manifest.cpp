// The cut manifest, ftg_manifest.json: which apt.dat files are cut, shared with the Stoplume Launcher.
#include "scenery/durable.h"

#include "core/json_shape.h"

#include <cerrno>
#include <exception>
#include <limits>

namespace ftg {

std::string manifestPath(const std::string& pluginDir)
{
    return pluginDir + "/ftg_manifest.json";
}

// The string at key, or an empty string when rec is no object, the key is absent or its value is
// not a string; comparisons against an icao or "launcher" then simply fail to match.
std::string recordStr(const nlohmann::json& rec, const char* key)
{
    if (!rec.is_object())
        return "";
    const auto it = rec.find(key);
    return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The whole number at key, clamped into int64 range; 0 when rec is no object, the key is absent,
// the value is not a number, or it is NaN.
std::int64_t recordInt(const nlohmann::json& rec, const char* key)
{
    if (!rec.is_object())
        return 0;
    const auto it = rec.find(key);
    if (it == rec.end())
        return 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Unsigned is tested first because is_number_integer also holds for unsigned values, and
    // reading one above int64 max as int64 would wrap; for example 18446744073709551615 comes back
    // as kMax.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (!(v == v))
            return 0;
        // 9.2e18 lies just below 2^63, so every float that reaches the cast fits; a value such as
        // 1e19 gives kMax, and 1.9 truncates to 1.
        if (v >= 9.2e18)
            return kMax;
        if (v <= -9.2e18)
            return kMin;
        return static_cast<std::int64_t>(v);
    }
    return 0;
}

// True when any record for icao carries owner "launcher"; a manifest that is not an array has no
// owners.
bool launcherOwns(const nlohmann::json& records, const std::string& icao)
{
    if (!records.is_array())
        return false;
    for (const auto& rec : records)
        if (recordStr(rec, "icao") == icao && recordStr(rec, "owner") == "launcher")
            return true;
    return false;
}

namespace {

// The byte spans of the top-level array's elements; false when text is no array whose brackets
// and strings close (a truncated manifest). The shape check has bounded its depth already.
bool arrayElements(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>>& spans)
{
    // Works on raw bytes, so it can split text that the JSON parser refused. For example, `[
    // {"a":1} , 2 ]` yields the spans of `{"a":1}` and `2`, with trailing blanks cut.
    spans.clear();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && blank(text[i]))
        ++i;
    if (i == n || text[i] != '[')
        return false;
    ++i;
    int depth = 0;
    bool inString = false;
    std::size_t start = std::string::npos;
    for (; i < n; ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next byte, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        // Only a comma or bracket outside any nested array, object or string ends an element.
        if (depth == 0 && (c == ',' || c == ']')) {
            if (start != std::string::npos) {
                std::size_t end = i;
                while (end > start && blank(text[end - 1]))
                    --end;
                spans.emplace_back(start, end - start);
                start = std::string::npos;
            } else if (c == ',' || !spans.empty()) {
                return false;  // an empty element
            }
            if (c == ']') {
                // Anything other than blanks after the closing bracket fails.
                for (++i; i < n; ++i)
                    if (!blank(text[i]))
                        return false;
                return true;
            }
            continue;
        }
        if (start == std::string::npos && !blank(c))
            start = i;
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
    }
    // The text ended before its closing bracket.
    return false;
}

// The parser's own words for why text (which did not parse) does not.
std::string parseError(const std::string& text)
{
    try {
        // The parse is repeated only to catch its exception message. Text that does parse here was
        // refused for its shape, not its syntax.
        [[maybe_unused]] const nlohmann::json parsed = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no JSON array";
}

}  // namespace

// The records start as an empty array, so every early return below leaves no records behind; when
// faults is null, the local none absorbs the fault notes. A missing file and an empty file both
// count as readable with no records, and the shape check bounds depth and value count before the
// parser ever sees the text.
ManifestRead readManifest(const std::string& pluginDir, nlohmann::json& records, ManifestFaults* faults)
{
    records = nlohmann::json::array();
    ManifestFaults none;
    ManifestFaults& f = faults ? *faults : none;
    f = ManifestFaults{};
    const std::string path = manifestPath(pluginDir);
    std::string text;
    if (!readSmallFile(path, text, kManifestMaxBytes)) {
        // Only a manifest that is not there is a missing one: a link loop or a folder that cannot
        // be read hides records that must not be saved over.
        if (errno == ENOENT)
            return ManifestRead::missing;
        f.cause = lastFileFault().reason;
        return ManifestRead::unreadable;
    }
    if (text.empty())
        return ManifestRead::ok;
    if (const std::string why = jsonShapeRefusal(text, kManifestMaxDepth, kManifestMaxValues); !why.empty()) {
        f.cause = why;
        return ManifestRead::unreadable;
    }
    // Parsed without exceptions; a failure shows as a discarded value.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_discarded()) {
        if (!j.is_array()) {
            f.cause = "no JSON array";
            return ManifestRead::unreadable;
        }
        records = std::move(j);
        return ManifestRead::ok;
    }
    // One record that does not parse (bytes that are not UTF-8) is refused alone; the others read.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (!arrayElements(text, spans)) {
        f.cause = parseError(text);
        return ManifestRead::unreadable;
    }
    for (const auto& [at, len] : spans) {
        const std::string raw = text.substr(at, len);
        // Each element is parsed alone. One that fails keeps its raw bytes and its cause in
        // faults, so that it can be written back unchanged.
        nlohmann::json rec = nlohmann::json::parse(raw, nullptr, false);
        if (rec.is_discarded()) {
            f.records.push_back(raw);
            f.causes.push_back(parseError(raw));
        } else {
            records.push_back(std::move(rec));
        }
    }
    // The whole text failed to parse, yet every element parsed alone, so the fault lies outside
    // the records. The partial records are dropped and the manifest is unreadable.
    if (f.records.empty()) {
        records = nlohmann::json::array();
        f.cause = parseError(text);
        return ManifestRead::unreadable;
    }
    return ManifestRead::ok;
}

nlohmann::json loadManifest(const std::string& pluginDir)
{
    nlohmann::json records;
    // The result is ignored: a missing or unreadable manifest gives an empty array.
    readManifest(pluginDir, records);
    return records;
}

namespace {

// The manifest's text: the records as the library dumps them, and the records that could not be
// read as their own bytes after them.
bool dumpManifest(const nlohmann::json& records, const std::vector<std::string>& kept, std::string& text)
{
    try {
        // Invalid UTF-8 is replaced rather than thrown on; any other throw still fails the dump.
        text = records.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return false;
    }
    if (kept.empty())
        return true;
    std::string tail;
    for (const std::string& raw : kept)
        tail += (tail.empty() ? "" : ",\n ") + raw;
    // An empty array dumps as "[]", so the text is built fresh. Otherwise the dump ends in "\n]",
    // which is cut off: "[\n 1\n]" plus the kept `{x` becomes "[\n 1,\n {x\n]".
    if (records.empty())
        text = "[\n " + tail + "\n]";
    else
        text = text.substr(0, text.size() - 2) + ",\n " + tail + "\n]";
    return true;
}

}  // namespace

bool editManifest(const std::string& pluginDir, const std::function<bool(nlohmann::json&)>& edit)
{
    nlohmann::json records;
    ManifestFaults faults;
    // An unreadable manifest is never rewritten, so records that could not be read are not lost.
    if (readManifest(pluginDir, records, &faults) == ManifestRead::unreadable)
        return false;
    // An edit that reports no change skips the write and still counts as success.
    if (!edit(records))
        return true;
    std::string text;
    return dumpManifest(records, faults.records, text) && writeFileReplacing(manifestPath(pluginDir), text);
}

bool manifestKeeps(const std::string& text)
{
    try {
        // Text survives only if dumping it as a JSON string changes nothing; a byte that is not
        // UTF-8 turns into U+FFFD and the comparison fails.
        const nlohmann::json stored = nlohmann::json::parse(
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return stored.is_string() && stored.get<std::string>() == text;
    } catch (...) {
        return false;
    }
}

bool saveManifest(const std::string& pluginDir, const nlohmann::json& records)
{
    std::string text;
    // Writes just the given records, with no raw records kept from a read.
    return dumpManifest(records, {}, text) && writeFileReplacing(manifestPath(pluginDir), text);
}

int stateFor(const std::string& icao, const std::string& pluginDir, std::string& file)
{
    return stateIn(loadManifest(pluginDir), icao, file);
}

// 0 when no record names icao, 1 when the record's file still has its recorded size and mtime, 2
// when that file is gone or differs. Only the first record for icao counts, and file takes that
// record's file.
int stateIn(const nlohmann::json& records, const std::string& icao, std::string& file)
{
    for (const auto& rec : records) {
        if (!rec.is_object() || recordStr(rec, "icao") != icao)
            continue;
        file = recordStr(rec, "file");
        std::int64_t size = 0, mtime = 0;
        if (!fileStat(file, size, mtime))
            return 2;
        return size == recordInt(rec, "size") && mtime == recordInt(rec, "mtime") ? 1 : 2;
    }
    return 0;
}

CutMark manifestMark(const std::string& pluginDir, const std::string& file)
{
    CutMark mark;
    const nlohmann::json records = loadManifest(pluginDir);
    for (const auto& rec : records) {
        if (!rec.is_object() || recordStr(rec, "file") != file)
            continue;
        mark.size = recordInt(rec, "size");
        mark.mtime = recordInt(rec, "mtime");
        // A recorded size of 0, which the cut stores when it could not stat the file, gives no
        // usable mark.
        mark.ok = mark.size > 0;
        return mark;
    }
    return mark;
}

}  // namespace ftg
