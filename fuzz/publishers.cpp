// publishers.json as it was left in the plug-in's resources: reading keeps the string members and
// skips the rest, and a saved file reads back as the map that was saved.
#include "fuzz_support.h"
#include "net/publishers.h"

#include <filesystem>

namespace {
fuzzsupport::TempDir g_dir;

std::map<std::string, std::string> readInto(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_publisherMap.clear();
    }
    readPublishersFile(path);
    std::lock_guard<std::mutex> lk(g_sceneryMtx);
    return g_publisherMap;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in = g_dir.path + "/publishers.json", out = g_dir.path + "/saved.json";
    fuzzsupport::writeFile(in, std::string_view(reinterpret_cast<const char*>(data), size));
    // The saves write their own files and nothing beside them.
    const fuzzsupport::ScratchWatch watch(g_dir.path, {"publishers.json", "saved.json"});
    const std::map<std::string, std::string> read = readInto(in);

    std::error_code ec;
    std::filesystem::remove(out, ec);
    savePublishersTo(out);
    const std::map<std::string, std::string> back = readInto(out);
    FUZZ_CHECK(back == read, "the saved publishers.json reads back otherwise:\n" + fuzzsupport::readFile(out));

    // Saving over the outside file merges it with the map: nothing it held as text is lost.
    readInto(in);
    savePublishersTo(in);
    FUZZ_CHECK(readInto(in) == read, "saving over publishers.json changed what it says");
    watch.check();
    return 0;
}
