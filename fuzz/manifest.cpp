// ftg_manifest.json as the plug-in or the Stoplume Launcher left it: every reader answers without
// throwing, a manifest that does not read is never saved over, and one that does keeps its
// records through an edit.
#include "fuzz_support.h"
#include "scenery/durable.h"

using nlohmann::json;

namespace {
fuzzsupport::TempDir g_dir;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = ftg::manifestPath(g_dir.path);
    fuzzsupport::writeFile(path, text);
    // The edit writes the manifest and nothing beside it.
    const fuzzsupport::ScratchWatch watch(g_dir.path, {"ftg_manifest.json"});

    const json records = ftg::loadManifest(g_dir.path);
    FUZZ_CHECK(records.is_array(), "the manifest did not load as an array");
    for (const json& r : records) {
        ftg::recordStr(r, "file");
        ftg::recordStr(r, "icao");
        ftg::recordInt(r, "size");
        ftg::recordInt(r, "mtime");
    }
    std::string file;
    ftg::stateFor("EDDP", g_dir.path, file);
    ftg::manifestMark(g_dir.path, g_dir.path + "/apt.dat");

    json read;
    const ftg::ManifestRead how = ftg::readManifest(g_dir.path, read);
    const json added = {{"file", "/x/apt.dat"}, {"icao", "ZZZZ"}, {"size", 1}, {"mtime", 2}};
    const bool saved = ftg::editManifest(g_dir.path, [&](json& recs) {
        recs.push_back(added);
        return true;
    });
    if (how == ftg::ManifestRead::unreadable) {
        FUZZ_CHECK(!saved, "an unreadable manifest was saved over");
        FUZZ_CHECK(fuzzsupport::readFile(path) == text, "an unreadable manifest was changed");
        watch.check();
        return 0;
    }
    FUZZ_CHECK(saved, "a readable manifest could not be edited");
    json expected = how == ftg::ManifestRead::ok ? read : json::array();
    expected.push_back(added);
    const json after = ftg::loadManifest(g_dir.path);
    FUZZ_CHECK(after == expected, "the edit lost or changed records:\n" + fuzzsupport::readFile(path));
    watch.check();
    return 0;
}
