// ImGui's item hooks for test builds: inert until a test turns recording on for a context.
#include "imgui_item_hooks.h"

#include <map>
#include <mutex>

namespace {
// Per-context item lists: current collects the frame in progress and last keeps the one before. A
// frame of -1 means nothing has been recorded yet.
struct Record {
    int frame = -1;
    std::vector<imgui_items::Item> current, last;
};
std::mutex s_mtx;
std::map<ImGuiContext*, Record> s_records;

// Turns over lazily on the first hook call of a new frame. The swap moves the finished frame into
// last, and it is skipped on the very first frame, when there is nothing to keep.
Record& recordOf(ImGuiContext* ctx)
{
    // operator[] creates an empty record the first time a context is seen.
    Record& r = s_records[ctx];
    if (r.frame != ctx->FrameCount) {
        if (r.frame >= 0)
            r.last.swap(r.current);
        r.current.clear();
        r.frame = ctx->FrameCount;
    }
    return r;
}
}  // namespace

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id)
{
    std::lock_guard<std::mutex> lk(s_mtx);
    imgui_items::Item it;
    it.id = id;
    it.bb = bb;
    recordOf(ctx).current.push_back(it);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags)
{
    std::lock_guard<std::mutex> lk(s_mtx);
    auto& items = recordOf(ctx).current;
    // Searches from the back so that the label and flags attach to the most recent item added with
    // that id.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->id == id) {
            it->label = label ? label : "";
            it->flags = flags;
            return;
        }
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID)
{
    return nullptr;
}

namespace imgui_items {

void record(ImGuiContext* ctx, bool on)
{
    std::lock_guard<std::mutex> lk(s_mtx);
    // Turning recording off also drops the context's record, so stale items cannot show after it
    // is turned on again.
    ctx->TestEngineHookItems = on;
    if (!on)
        s_records.erase(ctx);
}

std::vector<Item> lastFrame(ImGuiContext* ctx)
{
    std::lock_guard<std::mutex> lk(s_mtx);
    auto it = s_records.find(ctx);
    if (it == s_records.end())
        return {};
    // the frame that just ended is "current" until the next one starts
    return it->second.frame == ctx->FrameCount ? it->second.current : it->second.last;
}

bool find(ImGuiContext* ctx, const std::string& label, Item* out)
{
    // Works on a copy of the last frame taken under the lock, and returns the first item whose
    // label matches exactly.
    for (const Item& i : lastFrame(ctx))
        if (i.label == label) {
            if (out)
                *out = i;
            return true;
        }
    return false;
}

}  // namespace imgui_items
