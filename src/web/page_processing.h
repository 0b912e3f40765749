// SPDX-License-Identifier: GPL-2.0-or-later
// The page processing of the web server. Every HTML page and JNLP file is
// a template of the document directory; before it is sent, a fixed
// sequence of substitutions runs over its text:
//
//   1-3    whole generated parts of "/about.html", "/status.html" and
//          "/config.html";
//   4-11   on configuration pages only (below "/config/", or configMode):
//          the help box, the editor fragments, the support log, the
//          writers table, the daemon's user and group, the item variables
//          "@name@" and the item markers "<!-- name -->";
//   12-27  on every page: directory listing, the "head", "header" and
//          "footer" fragments with the refresh head and the problem box,
//          the style sheet, the variables and the logo;
//   28     translation of every "<i18n>" element;
//   29-31  date and time tags, the Latin-1 "o with diaeresis" for UTF-8
//          pages;
//   32     the pending launch arguments of a JNLP file.
//
// Because the steps run in this order, generated text is processed too:
// the sections' "<i18n>" elements are translated in step 28 and the
// refresh head gets its host and port in steps 23 and 24.
//
// Text that comes from outside (the request's host, the values typed into
// a form, file names of a listing, the support log) is escaped for HTML
// before it goes into a page; the "@" of such text is escaped too, so that
// it cannot name a variable of a later step.
//
// Any web thread; the page and the context belong to the caller. Throws
// Exception* "Cannot open " + path for a fragment that the page needs and
// the document root lacks, and the configuration accessors' messages for
// a missing or mistyped item; the request then fails.
#ifndef QVL_WEB_PAGE_PROCESSING_H_
#define QVL_WEB_PAGE_PROCESSING_H_

#include <cstdint>
#include <string>

#include "core/string.h"
#include "core/string_buffer.h"
#include "web/accept_language.h"

// What the processing knows of the request being answered.
struct PageContext {
  // The request's accepted languages; the page language is chosen into it.
  AcceptLanguage* languages = nullptr;
  // The target served, after the server's rewrites ("/status.html").
  std::string uri;
  // The file served: the document root followed by uri.
  std::string filePath;
  // The document tree of the request's host (fragments are found there).
  std::string documentRoot;
  // The peer's address (launch arguments are kept per peer).
  std::string peer;
  // What "@SERVER@" becomes: the host that links back to this server.
  std::string serverName;
  // The page travels over TLS: links back to this server ("http://@SERVER@"
  // in a page or an item) become https, never plain http.
  bool encrypted = false;
  // Seconds between reloads of the status page; 0 for none.
  int refreshInterval = 0;
  // The status page set refreshInterval itself because a job runs: the
  // reload asks for the page without an interval, so that it stops when
  // the job has ended.
  bool refreshWhileBusy = false;
  // A configuration form was accepted (the support log is shown).
  bool afterPost = false;
  // The configuration steps run on a page outside "/config/".
  bool configMode = false;
  // A JNLP file (the launch arguments are inserted).
  bool jnlp = false;
  // Reloads the configuration now or marks the reload pending; the status
  // page asks for it while the configuration is unusable. Null: never.
  bool (*reload)() = nullptr;
};

// Seconds between the status page's own reloads while a job runs.
constexpr int kBusyRefreshSeconds = 10;

// Runs steps 1 to 32 on page.
void processPage(PageContext& context, StringBuffer* page);

// Steps 4 to 11, the configuration pages' part of processPage.
void processConfigPage(PageContext& context, StringBuffer* page);

// The daemon's user and group in place of "@USER@" and "@GROUP@". The
// configuration pages run it before and after the translation, since the
// texts of the message files name them too.
void replaceAccountNames(StringBuffer* page);

// Step 12: the listing of the directory that holds context.filePath in
// place of "<!-- directory -->"; the marker stays when the directory
// cannot be read.
void insertDirectoryListing(const PageContext& context, StringBuffer* page);

// Step 28: replaces at most kMaxTranslations "<i18n>" elements, first to
// last, by the translation of their key from the message files of httpDir
// in the order of the accepted languages ("messages_de_AT", "messages_de",
// ... up to and including a plain "en" entry), then "messages". A key that
// no file has stays as plain text; elements beyond the limit keep their
// tags.
constexpr int kMaxTranslations = 1000;
void translatePage(const AcceptLanguage& languages, StringBuffer* page);

// Status pages served since the start ("@STATUSNO@").
uint32_t statusPageCount();

// text with '&', '<', '>', '"' and '\'' as entities but "@" kept, for
// settings whose own variables are to be filled in ("http://@SERVER@...").
std::string escapedKeepingVariables(const char* text);

#endif  // QVL_WEB_PAGE_PROCESSING_H_
