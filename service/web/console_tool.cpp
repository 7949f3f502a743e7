/*
 * Builds one HTML section as a single string: headings and hints from the page's text table, a
 * link to the Windows ZIP, and two code samples with the service's URL filled in. Translatable
 * elements carry their text key in data-text, so the script can replace the words later without
 * asking the server.
 */
#include "service/web/console_tool.h"

#include <utility>
#include <vector>

#include "service/version.h"
#include "service/web/escaping.h"
#include "service/web/windows_client_download.h"

namespace quillow::service::web {
namespace {

// An element whose text the script can switch to another language.
std::string text_element(Language language, const char* tag, const char* key,
                         std::string_view attributes = {}) {
  // Only the text is escaped here. `attributes` is pasted in as markup, so it needs its own
  // leading space and values that are already escaped.
  return "<" + std::string(tag) + std::string(attributes) + " data-text=\"" + key + "\">" +
         html_escape(page_text(language, key)) + "</" + tag + ">";
}

}  // namespace

std::string render_console_tool(Language language, std::string_view public_url) {
  const std::string url = html_escape(public_url);
  const std::string version = html_escape(kServiceVersion);
  // The version stays raw here because the filled-in sentence is escaped as a whole below; the
  // escaped `version` is for the data-version attribute, from which the text can be refilled.
  const std::vector<std::pair<std::string_view, std::string>> package_values = {
      {"version", std::string(kServiceVersion)}};
  return "<section id=\"console-tool\" class=\"console-tool\" "
         "aria-labelledby=\"console-tool-title\">" +
         text_element(language, "h2", "tool_title", " id=\"console-tool-title\"") +
         text_element(language, "p", "tool_intro") + text_element(language, "h3", "tool_windows") +
         "<p><a id=\"windows-client\" href=\"" + kWindowsClientPath +
         "\" download=\"quillow-windows.zip\" data-text=\"tool_windows_link\">" +
         html_escape(page_text(language, "tool_windows_link")) + "</a></p>" +
         text_element(language, "p", "tool_windows_how") +
         text_element(language, "h3", "tool_linux") +
         text_element(language, "p", "tool_linux_env") + "<pre><code>QUILLOW_SERVICE=" + url +
         " quillow '*.ico'</code></pre>" + text_element(language, "p", "tool_linux_file") +
         "<pre><code>[service]\nurl = " + url + "</code></pre>" +
         "<p data-text=\"tool_packages\" data-version=\"" + version + "\">" +
         html_escape(page_text(language, "tool_packages", package_values)) + "</p></section>\n";
}

}  // namespace quillow::service::web
