// Our extension inside WebKit's web process. It binds the functions the
// client registered on a page's window object, but only in frames whose
// document lies inside the program's "html" folder. A call sends its
// arguments to the client process over a local socket and blocks until the
// answer comes, so page calls keep their synchronous return values.
//
// Built without sanitizers: the web process is not instrumented.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "page_call_wire.h"

namespace {

struct Link {
    std::mutex m;
    int fd = -1;
    std::string htmlFolder;
};

Link& L() {
    static Link* l = new Link();
    return *l;
}

void Trace(const char* what) { std::fprintf(stderr, "[webkit-ext] %s\n", what); }

// One request, one answer; the web process's script runs on one thread, the
// lock only guards against anything else that might call.
bool Ask(const webkit_wire::Message& request, webkit_wire::Message* reply) {
    std::lock_guard<std::mutex> g(L().m);
    if (L().fd < 0) return false;
    if (webkit_wire::WriteRecord(L().fd, request) && webkit_wire::ReadRecord(L().fd, reply)) return true;
    Trace("the client's socket failed; page calls answer undefined from now on");
    close(L().fd);
    L().fd = -1;
    return false;
}

struct Binding {
    std::string name;
    uint64_t page;
    std::string url;
};

webkit_wire::Value FromScript(JSCValue* v) {
    using webkit_wire::Value;
    if (jsc_value_is_null(v)) return Value::Null();
    if (jsc_value_is_boolean(v)) return Value::Bool(jsc_value_to_boolean(v));
    if (jsc_value_is_number(v)) return Value::Number(jsc_value_to_double(v));
    if (jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        Value out = Value::String(s ? s : "");
        g_free(s);
        return out;
    }
    return Value::Undefined();  // objects, arrays and functions do not travel
}

JSCValue* ToScript(JSCContext* ctx, const webkit_wire::Value& v) {
    using K = webkit_wire::Value::Kind;
    switch (v.kind) {
        case K::Null: return jsc_value_new_null(ctx);
        case K::Bool: return jsc_value_new_boolean(ctx, v.b);
        case K::Int: return jsc_value_new_number(ctx, v.i);
        case K::Double: return jsc_value_new_number(ctx, v.d);
        case K::String: return jsc_value_new_string(ctx, v.s.c_str());
        default: return jsc_value_new_undefined(ctx);
    }
}

JSCValue* OnCall(GPtrArray* args, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    JSCContext* ctx = jsc_context_get_current();
    webkit_wire::Message m;
    m.type = webkit_wire::Type::Call;
    m.page = b->page;
    m.text = b->url;
    m.name = b->name;
    for (guint i = 0; args && i < args->len; ++i) m.args.push_back(FromScript(static_cast<JSCValue*>(args->pdata[i])));
    webkit_wire::Message reply;
    if (!Ask(m, &reply) || reply.type != webkit_wire::Type::CallReply || reply.args.size() != 1)
        return jsc_value_new_undefined(ctx);
    if (!reply.text.empty()) {
        jsc_context_throw(ctx, reply.text.c_str());
        return jsc_value_new_undefined(ctx);
    }
    return ToScript(ctx, reply.args[0]);
}

void FreeBinding(gpointer data) { delete static_cast<Binding*>(data); }

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    std::string url = uri ? uri : "";
    if (!webkit_wire::IsInsideFolder(url, L().htmlFolder)) return;  // not one of the program's pages
    webkit_wire::Message m;
    m.type = webkit_wire::Type::Bind;
    m.page = webkit_web_page_get_id(page);
    m.text = url;
    webkit_wire::Message reply;
    if (!Ask(m, &reply) || reply.type != webkit_wire::Type::BindReply || reply.names.empty()) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!ctx) return;
    for (auto& name : reply.names) {
        auto* b = new Binding{name, m.page, url};
        JSCValue* fn = jsc_value_new_function_variadic(ctx, name.c_str(), G_CALLBACK(OnCall), b, FreeBinding,
                                                       JSC_TYPE_VALUE);
        jsc_context_set_value(ctx, name.c_str(), fn);
        g_object_unref(fn);
    }
    g_object_unref(ctx);
}

// The client's scripts for a page, run in its main frame as WebKit would
// run them for the client; a failure is only traced.
gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), webkit_wire::kRunScript) != 0) return FALSE;
    GVariant* code = webkit_user_message_get_parameters(message);
    if (!code || !g_variant_is_of_type(code, G_VARIANT_TYPE_BYTESTRING)) return TRUE;
    gsize size = 0;
    const char* text = static_cast<const char*>(g_variant_get_fixed_array(code, &size, 1));
    // Deprecated for pages whose frames live in several processes; ours
    // never do.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* ctx = frame ? webkit_frame_get_js_context(frame) : nullptr;
    if (!ctx) return TRUE;
    if (JSCValue* result = jsc_context_evaluate(ctx, text ? text : "", gssize(size))) g_object_unref(result);
    if (JSCException* failure = jsc_context_get_exception(ctx)) {
        std::string what = std::string("a script in the page failed: ") + jsc_exception_get_message(failure);
        Trace(what.c_str());
        jsc_context_clear_exception(ctx);
    }
    g_object_unref(ctx);
    return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
}

int Connect(const char* path, const char* token) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(addr.sun_path)) return -1;
    std::strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    webkit_wire::Message hello;
    hello.type = webkit_wire::Type::Hello;
    hello.text = token;
    if (!webkit_wire::WriteRecord(fd, hello)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    // (socket path, token, html folder) from the client; without them this
    // web process serves someone else and binds nothing.
    GVariant* v = const_cast<GVariant*>(data);
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(sss)"))) return;
    const char *path = nullptr, *token = nullptr, *folder = nullptr;
    g_variant_get(v, "(&s&s&s)", &path, &token, &folder);
    // The client's scripts run even when its page calls cannot.
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
    int fd = Connect(path, token);
    if (fd < 0) {
        Trace("could not reach the client; no page calls in this process");
        return;
    }
    {
        std::lock_guard<std::mutex> g(L().m);
        L().fd = fd;
        L().htmlFolder = folder;
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                     nullptr);
}
