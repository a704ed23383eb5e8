// XPLMMenus: the plug-ins menu tree.
#include "internal.h"

using namespace xpsim::detail;

XPLM_API XPLMMenuID XPLMFindPluginsMenu(void)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMFindPluginsMenu");
    return pluginsMenu();
}

XPLM_API XPLMMenuID XPLMCreateMenu(const char* inName, XPLMMenuID inParentMenu, int inParentItem,
                                   XPLMMenuHandler_f inHandler, void* inMenuRef)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMCreateMenu");
    Menu* parent = static_cast<Menu*>(inParentMenu);
    // A null parent makes a free-standing menu and inParentItem is only stored. With a parent, the
    // item must already exist: a parent with 3 items accepts 0 to 2.
    if (parent && (inParentItem < 0 || std::size_t(inParentItem) >= parent->items.size())) {
        addViolation("XPLMCreateMenu with a parent item that does not exist");
        return nullptr;
    }
    Menu m;
    m.name = inName ? inName : "";
    m.parent = parent;
    m.parentItem = inParentItem;
    m.handler = inHandler;
    m.menuRef = inMenuRef;
    // The menu is copied into st().menus, and the handle is the address of that stored copy.
    st().menus.push_back(m);
    Menu* made = &st().menus.back();
    // Hanging the new menu on the item replaces any submenu the item had before.
    if (parent)
        parent->items[std::size_t(inParentItem)].sub = made;
    return made;
}

XPLM_API void XPLMDestroyMenu(XPLMMenuID inMenuID)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMDestroyMenu");
    Menu* m = static_cast<Menu*>(inMenuID);
    // The plug-ins root can never be destroyed. A destroyed menu is only flagged, so its handle
    // still points at a Menu and a second destroy is caught here.
    if (!m || m->root || !m->alive) {
        addViolation("XPLMDestroyMenu of a menu that is not alive");
        return;
    }
    m->alive = false;
    // Only the parent item's link is cleared; the parent keeps its item, so later item indices do
    // not shift.
    if (m->parent && m->parentItem >= 0 && std::size_t(m->parentItem) < m->parent->items.size())
        m->parent->items[std::size_t(m->parentItem)].sub = nullptr;
}

XPLM_API int XPLMAppendMenuItem(XPLMMenuID inMenu, const char* inItemName, void* inItemRef, int)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMAppendMenuItem");
    Menu* m = static_cast<Menu*>(inMenu);
    if (!m || !m->alive) {
        addViolation("XPLMAppendMenuItem on a menu that is not alive");
        return -1;
    }
    // Returns the new item's index, 0 for the first item; the fourth argument is ignored.
    m->items.push_back(Menu::Item{inItemName ? inItemName : "", inItemRef, nullptr});
    return int(m->items.size()) - 1;
}
