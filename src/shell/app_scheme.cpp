/*
 * Connects the WebKit custom scheme to an AssetServer callback: each request's URI is reduced to a
 * path under the app origin and passed to the server. The answer becomes a 200 response with its
 * content type and an optional Content-Security-Policy header; any failure becomes an error. The
 * server pointer is registered as user data with no destroy function, so the caller keeps it
 * alive.
 */
#include "shell/app_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "lib/page_boundary.h"

namespace nimbra {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  // Every failure, whatever its cause, reaches the page as G_IO_ERROR_NOT_FOUND carrying the text.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* serve = static_cast<const AssetServer*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> path = app_request_path(uri, kAppOrigin);
  // This default covers both a URI outside the app origin and an empty server function.
  Result<AssetAnswer> answer = err_text(std::string("asset not found: ") + uri);
  if (path && *serve) answer = (*serve)(*path);
  if (!answer) {
    finish_with_error(request, answer.error());
    return;
  }
  // The body is moved to the heap so the GBytes can point into it without a copy; the free
  // function deletes the string when the last reference to the bytes drops.
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type goes into the headers as well, where the page's fetches read it.
  soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
  if (!answer->csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", answer->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references to the response, stream and bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetServer* serve) {
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_request,
                                         const_cast<AssetServer*>(serve), nullptr);
}

}  // namespace nimbra
