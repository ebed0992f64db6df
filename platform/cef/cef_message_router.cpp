/*
 * Installs two native functions on a context's global object and answers calls to them on the
 * spot. RendererSide puts them there from OnContextCreated, under the names in its config; each is
 * backed by a QueryFunction that hands out the next id or, for cancel, returns undefined. The id
 * counter belongs to the RendererSide and is shared by the functions it makes, so numbering goes
 * on across contexts and reloads.
 */
#include "cef_message_router.h"

#include "cef_internal.h"

#include <atomic>
#include <memory>

namespace {

class QueryFunction : public CefV8Handler {
public:
    QueryFunction(std::shared_ptr<std::atomic<int>> ids, bool cancel) : ids_(std::move(ids)), cancel_(cancel) {}
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>& retval,
                 CefString&) override {
        if (cancel_) {
            retval = CefV8Value::CreateUndefined();
        } else {
            // The counter starts at 0 and is raised first, so the first query gets 1 and the
            // second 2.
            retval = CefV8Value::CreateInt(++*ids_);  // the query id
        }
        return true;
    }

private:
    std::shared_ptr<std::atomic<int>> ids_;
    bool cancel_;
    IMPLEMENT_REFCOUNTING(QueryFunction);
};

class RendererSide : public CefMessageRouterRendererSide {
public:
    explicit RendererSide(const CefMessageRouterConfig& c) : config_(c) {}
    // Nothing is kept about a query after Execute returns, so none can be pending.
    int GetPendingCount(CefRefPtr<CefBrowser>, CefRefPtr<CefV8Context>) override { return 0; }
    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
        if (!context || !context->IsValid()) return;
        auto global = context->GetGlobal();
        global->SetValue(config_.js_query_function,
                         CefV8Value::CreateFunction(config_.js_query_function, new QueryFunction(ids_, false)),
                         V8_PROPERTY_ATTRIBUTE_NONE);
        global->SetValue(config_.js_cancel_function,
                         CefV8Value::CreateFunction(config_.js_cancel_function, new QueryFunction(ids_, true)),
                         V8_PROPERTY_ATTRIBUTE_NONE);
    }
    void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) override {}
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) override {
        return false;
    }

private:
    CefMessageRouterConfig config_;
    std::shared_ptr<std::atomic<int>> ids_ = std::make_shared<std::atomic<int>>(0);
    IMPLEMENT_REFCOUNTING(RendererSide);
};

}  // namespace

namespace cef_internal {
// Goes by the handler's type, so it still answers correctly when the config renames the functions.
bool IsRouterHandler(CefRefPtr<CefV8Handler> handler) { return dynamic_cast<QueryFunction*>(handler.get()) != nullptr; }
}  // namespace cef_internal

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config) {
    return new RendererSide(config);
}
