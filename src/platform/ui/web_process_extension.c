/* Loaded by the web engine into each web process the app starts: it tells each view which
 * process runs its page. The app judges a page that stops answering by the processor
 * work of the page's own process (web_view_process_watch.h); without this it could only
 * look at the busiest of all its web processes, and a busy page in one view would get a
 * calm page in another ended.
 *
 * Built without the sanitizers: the engine's processes do not carry their runtime. */
#include <glib.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

/* The name of the message; web_view_process_watch.h names it for the app's side. */
#define TESSIVANE_WEB_PROCESS_MESSAGE "tessivane-web-process"

static void page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension;
  (void)data;
  WebKitUserMessage* message = webkit_user_message_new(
      TESSIVANE_WEB_PROCESS_MESSAGE, g_variant_new_int64((gint64)getpid()));
  webkit_web_page_send_message_to_view(page, message, NULL, NULL, NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), NULL);
}
