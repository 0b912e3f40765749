// SPDX-License-Identifier: GPL-2.0-or-later
// A headless Chromium driven by the tests over its DevTools pipe: the
// browser reads commands as JSON texts ended by a NUL byte on descriptor 3
// and writes answers and events the same way on descriptor 4, so no
// downloaded driver and no network port are needed. It loads pages, runs
// scripts in them (to fill in and submit forms), and gathers what the
// browser reports about a page: console messages, script exceptions, log
// entries and the issues of its developer tools.
//
// Every wait is bounded by a time-out in milliseconds. One thread uses an
// object; the destructor ends the browser and all its processes.
#ifndef QVL_TESTS_HEADLESS_BROWSER_H_
#define QVL_TESTS_HEADLESS_BROWSER_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "json_value.h"

namespace daemon_test {

class HeadlessBrowser {
 public:
  // The browser program, or "" when none is installed.
  static std::string program();

  // Starts the browser with its profile in profileDir (made if missing),
  // asking for pages in the languages ("de-DE,de"), with the extra
  // switches of the test. ok() tells whether it started and opened its
  // tab.
  HeadlessBrowser(const std::string& profileDir, const std::string& languages,
                  const std::vector<std::string>& extraArgs = {});
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  bool ok() const { return !session_.empty(); }

  // Loads url; true once its load event came within timeoutMs.
  bool load(const std::string& url, int timeoutMs = kWaitMs);

  // Runs script, which makes the page go to another one (a click on a
  // submit button); true once the next page's load event came.
  bool navigateBy(const std::string& script, int timeoutMs = kWaitMs);

  // The value of a JavaScript expression in the page, run as if the user
  // had clicked (so that the page may navigate), promises awaited:
  // a string as it is, any other value as JSON text; "<exception: ...>"
  // when it threw, "<timeout>" when no answer came.
  std::string evaluate(const std::string& expression, int timeoutMs = kWaitMs);

  // Types text into the element that has the focus, as keystrokes would.
  void type(const std::string& text);

  // Presses and releases one key as the keyboard would, with what the
  // browser does by default (Tab moves the focus, Enter and Space press
  // the focused button, arrows choose in a list): "Tab", "Enter", " ",
  // "Escape", "ArrowDown", "ArrowUp"; shift holds the shift key.
  void press(const std::string& key, bool shift = false);

  // Chooses the files (or, for a folder input, the folder) at the paths
  // in the file input that the expression yields, as a person would in
  // the file dialog (the input's change event follows); false when the
  // expression yields no element or the browser refused.
  bool chooseFiles(const std::string& inputExpression, const std::vector<std::string>& paths);

  // The open page as the browser draws it, width pixels wide and as tall
  // as its content: PNG bytes, "" when the browser made none.
  std::string screenshot(int width = 900);

  // Lets pages download files into dir (they arrive under their own
  // names); false when the browser refused.
  bool allowDownloads(const std::string& dir);

  // The current page's markup.
  std::string html() { return evaluate("document.documentElement.outerHTML"); }

  // What the browser reported about the pages since the last call, one
  // line each (empty when nothing), and forgets it; waits until the
  // browser has sent nothing for quietMs. Timing notes ("[Violation] ...
  // took 60ms") depend on the machine's load and are left out.
  std::string takeProblems(int quietMs = 500);

  static constexpr int kWaitMs = 30000;

 private:
  // Sends a command (to the page's session unless toBrowser) and waits
  // for its answer; a null value when none came.
  JsonValue call(const std::string& method, const std::string& params, bool toBrowser = false,
                 int timeoutMs = kWaitMs);
  // Reads one message within timeoutMs; false on time-out or end.
  bool receive(JsonValue* message, int timeoutMs);
  // Notes an event: load events and problems.
  void onEvent(const JsonValue& message);
  // Waits until a load event later than the count loadsSeen was noted.
  bool waitForLoad(int loadsSeen, int timeoutMs);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 0;
  std::string session_;
  std::string pending_;  // bytes read after the last whole message
  int loads_ = 0;        // load events seen
  std::vector<std::string> problems_;
  // Issues that name an element: the index in problems_, the element's id.
  std::vector<std::pair<size_t, int>> issueNodes_;
};

}  // namespace daemon_test

#endif  // QVL_TESTS_HEADLESS_BROWSER_H_
