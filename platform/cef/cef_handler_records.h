// The records an engine hands the client's context-menu, download and
// request handlers: the same for every engine behind the facade.
#pragma once

#include <vector>

#include "cef_browser.h"

namespace CefRecords {

// Values are fixed at construction. The flags are CM_TYPEFLAG_ bits and may be combined.
class MenuParams : public CefContextMenuParams {
public:
    MenuParams(int x, int y, int flags, CefString url) : x_(x), y_(y), flags_(flags), url_(std::move(url)) {}
    int GetXCoord() override { return x_; }
    int GetYCoord() override { return y_; }
    int GetTypeFlags() override { return flags_; }
    CefString GetPageUrl() override { return url_; }

private:
    int x_, y_, flags_;
    CefString url_;
    IMPLEMENT_REFCOUNTING(MenuParams);
};

// The client's handler edits this list in place, and the engine then reads what is left. Positions
// count from zero. A position out of range gives -1, an empty label or MENUITEMTYPE_NONE, and
// RemoveAt changes nothing and returns false.
class MenuModel : public CefMenuModel {
public:
    struct Item {
        cef_menu_item_type_t type;
        int id;
        CefString label;
    };
    int GetCount() override { return int(items_.size()); }
    bool Clear() override {
        items_.clear();
        return true;
    }
    bool AddSeparator() override {
        // A separator carries id -1, the same answer GetCommandIdAt gives for a bad position;
        // GetTypeAt tells the two apart.
        items_.push_back({MENUITEMTYPE_SEPARATOR, -1, CefString()});
        return true;
    }
    bool AddItem(int id, const CefString& label) override {
        items_.push_back({MENUITEMTYPE_COMMAND, id, label});
        return true;
    }
    int GetCommandIdAt(int i) override { return Valid(i) ? items_[size_t(i)].id : -1; }
    CefString GetLabelAt(int i) override { return Valid(i) ? items_[size_t(i)].label : CefString(); }
    cef_menu_item_type_t GetTypeAt(int i) override { return Valid(i) ? items_[size_t(i)].type : MENUITEMTYPE_NONE; }
    bool RemoveAt(int i) override {
        if (!Valid(i)) return false;
        // Later items move down one place: after RemoveAt(0) the old item 1 is at 0, so a loop
        // that removes while counting up skips items.
        items_.erase(items_.begin() + i);
        return true;
    }
    // Public so that the engine can walk the finished menu without the virtual getters.
    std::vector<Item> items_;

private:
    // With three items, 0 to 2 pass; -1 and 3 do not.
    bool Valid(int i) const { return i >= 0 && size_t(i) < items_.size(); }
    IMPLEMENT_REFCOUNTING(MenuModel);
};

class DownloadItem : public CefDownloadItem {
public:
    DownloadItem(CefString url, CefString name) : url_(std::move(url)), name_(std::move(name)) {}
    CefString GetURL() override { return url_; }
    CefString GetSuggestedFileName() override { return name_; }

private:
    CefString url_, name_;
    IMPLEMENT_REFCOUNTING(DownloadItem);
};

class Request : public CefRequest {
public:
    explicit Request(CefString url) : url_(std::move(url)) {}
    CefString GetURL() override { return url_; }

private:
    CefString url_;
    IMPLEMENT_REFCOUNTING(Request);
};

}  // namespace CefRecords
