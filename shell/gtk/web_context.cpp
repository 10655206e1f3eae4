#include "shell/gtk/web_context.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <string_view>
#include <vector>

#include "core/url.h"
#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime_type,
             std::string_view body, const std::string& policy)
{
    // The files are compiled in and live as long as the process: no copy.
    auto stream = GRef<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
    auto response = GRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    const std::string type(mime_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

const BuiltInFile* find_file(const ShellConfig& config, const char* uri)
{
    if (!is_built_in_page(config.built_in_origin, uri)) return nullptr;
    const auto url = parse_url(uri);
    for (const auto& file : config.built_in_files) {
        if (file.path == url->path()) return &file;
    }
    return nullptr;
}

void serve_built_in_file(WebKitURISchemeRequest* request, gpointer data)
{
    try {
        const auto& config = *static_cast<const ShellConfig*>(data);
        if (const BuiltInFile* file = find_file(config, webkit_uri_scheme_request_get_uri(request))) {
            respond(request, 200, "OK", file->mime_type, file->bytes, config.page_security_policy);
        } else {
            respond(request, 404, "Not Found", "text/plain; charset=utf-8", config.texts.not_found,
                    config.page_security_policy);
        }
    } catch (...) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    }
}

bool usable_folder_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string folder(const char* base, const std::string& identifier)
{
    GText path(g_build_filename(base, identifier.c_str(), "webkit", nullptr));
    return path.get();
}

}  // namespace

std::string built_in_address(const BuiltInOrigin& origin, std::string_view path)
{
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return origin.scheme + "://" + origin.host + "/" + std::string(path);
}

bool is_built_in_page(const BuiltInOrigin& origin, const char* uri)
{
    const auto url = parse_url(uri ? uri : "");
    return url && !origin.scheme.empty() && url->scheme() == origin.scheme && url->host() == origin.host &&
           !url->port();
}

expected<WebEngine, std::string> make_web_engine(const ShellConfig& config)
{
    if (!usable_folder_name(config.identifier)) return unexpected(std::string("unusable identifier"));
    const std::string& scheme = config.built_in_origin.scheme;
    if (scheme.empty()) return unexpected(std::string("no scheme for the built-in files"));
    const std::string data_dir = folder(g_get_user_data_dir(), config.identifier);
    const std::string cache_dir = folder(g_get_user_cache_dir(), config.identifier);
    // The cookie database needs its folder before the network process opens it.
    if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0 || g_mkdir_with_parents(cache_dir.c_str(), 0700) != 0)
        return unexpected(std::string("cannot create the web data folders"));

    auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    webkit_website_data_manager_set_tls_errors_policy(manager.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    // Persistent cookies keep the cockpit signed in from one run to the next.
    GText cookies(g_build_filename(data_dir.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    WebEngine engine;
    engine.context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_sandbox_enabled(engine.context.get(), TRUE);
    if (!config.page_languages.empty()) {
        std::vector<const char*> languages;
        for (const auto& language : config.page_languages) languages.push_back(language.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(engine.context.get(), languages.data());
    }
    webkit_web_context_register_uri_scheme(engine.context.get(), scheme.c_str(), serve_built_in_file,
                                           const_cast<ShellConfig*>(&config), nullptr);
    // A secure context, like https: the built-in pages may use what https pages may.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(engine.context.get()), scheme.c_str());

    // The page processes' extension, from the program's own folder (never the current one).
    const std::string& extensions = config.web_process_extensions;
    if (g_path_is_absolute(extensions.c_str()) && g_file_test(extensions.c_str(), G_FILE_TEST_IS_DIR)) {
        webkit_web_context_set_web_extensions_directory(engine.context.get(), extensions.c_str());
        // The sandbox shows the page processes /usr; a build tree's folder is added to it.
        if (!g_str_has_prefix(extensions.c_str(), "/usr/"))
            webkit_web_context_add_path_to_sandbox(engine.context.get(), extensions.c_str(), TRUE);
        engine.stops_requests = true;
    }

    // Also starts the network process now, in parallel with the rest of the start.
    for (const auto& host : config.early_hosts) webkit_web_context_prefetch_dns(engine.context.get(), host.c_str());

    engine.settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    // Software painting: on displays without a GPU (virtual desktops, Xvfb) the
    // compositing renderer costs memory and start-up time and gains nothing.
    webkit_settings_set_hardware_acceleration_policy(engine.settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return engine;
}

}  // namespace solvane::gtk
