// SPDX-License-Identifier: GPL-2.0-or-later
// Step 12 of the page processing: "<!-- directory -->" becomes a table of
// the directory that holds the requested file.
#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>

#include "core/html_text.h"
#include "web/http_server.h"
#include "web/page_processing.h"

namespace {

const char kMarker[] = "<!-- directory -->";

// Modification time as "20240305 10:20:30", local time.
std::string modificationTime(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local);
  return text;
}

// Closes the directory stream when the listing leaves.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

void insertDirectoryListing(const PageContext& context, StringBuffer* page) {
  if (page->indexOf(kMarker, 0) < 0) return;
  const std::string& file = context.filePath;
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos || slash == 0 ? "/" : file.substr(0, slash);
  std::unique_ptr<DIR, DirCloser> stream(opendir(dir.c_str()));
  if (stream == nullptr) return;

  std::string shown = context.uri.substr(0, context.uri.rfind('/') + 1);
  std::string listing = "<h1>Directory " + htmlEscaped(shown.c_str()) + "</h1>\n" + "<table>\n" +
                        "<tr><th><i18n>Name</i18n></th>" + "<th><i18n>Date</i18n></th>" +
                        "<th><i18n>Size</i18n></th></tr>\n";
  // Names are the installation's, but still only text: escaped, "@"
  // included, so that no name reads as markup or a variable.
  while (struct dirent* entry = readdir(stream.get())) {
    struct stat st;
    std::string path = dir + "/" + entry->d_name;
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
    std::string name = htmlEscaped(entry->d_name);
    if (S_ISDIR(st.st_mode)) name += "/";
    listing += "<tr><td><a href=\"" + name + "\">" + name + "</a></td><td align=\"right\">" +
               modificationTime(st.st_mtime) + "</td><td align=\"right\">" +
               std::to_string(static_cast<long long>(st.st_size)) + "</td></tr>\n";
  }
  listing += "</table>\n";
  HTTPServer::replace(page, kMarker, listing.c_str());
}
