// Test builds only: the items (bounding box, label, status) each ImGui context laid out in its
// last frame, recorded through ImGui's own item hooks, so that tests can press a widget by label.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace imgui_items {

struct Item {
    ImGuiID id = 0;
    ImRect bb;
    std::string label;
    ImGuiItemStatusFlags flags = 0;
};

// Starts or stops recording for a context.
void record(ImGuiContext* ctx, bool on);
// The items of the context's last finished frame, in layout order.
std::vector<Item> lastFrame(ImGuiContext* ctx);
// The first item of the last frame with this label ("##" parts included), or null.
bool find(ImGuiContext* ctx, const std::string& label, Item* out);

}  // namespace imgui_items
