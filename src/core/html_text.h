// SPDX-License-Identifier: GPL-2.0-or-later
// Pieces of the generated HTML pages: the table cell texts the status and
// editor tables share, and the escape that keeps outside text (client
// names, tool output, drive inquiry data) from being read as markup. Pure
// functions and constants, callable from any thread.
#ifndef QVL_CORE_HTML_TEXT_H_
#define QVL_CORE_HTML_TEXT_H_

#include <string>

// A table cell in the page's cell colour, its end, and the colour alone as
// an attribute value.
inline constexpr char kCellOpen[] = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
inline constexpr char kCellClose[] = "</td>";
inline constexpr char kCellColour[] = "\"<i18n>colorTableCellBackground</i18n>\"";

// Appends text to out with '<', '>', '&', '"' and '\'' written as entities,
// so that it shows as the text it is, in element content and in quoted
// attribute values alike. '@' is written as an entity too: the page
// processing replaces "@NAME@" variables after the generated parts are in,
// and outside text must not name one. Null appends nothing.
void appendHtmlEscaped(std::string& out, const char* text);

// The escaped text as a new string.
std::string htmlEscaped(const char* text);

// A help text of the set-up problem record as one line of plain text for
// the log and "/health": tags left out ("<br>" and the commands' brackets
// "[", "]" become "; "), the entities of appendHtmlEscaped read back,
// runs of blanks and line feeds made one blank.
std::string plainHelpText(const char* html);

#endif  // QVL_CORE_HTML_TEXT_H_
