#pragma once

#include <QString>

namespace pastframe::PrivateWindowWords {

// The words that mark a private browser window, in every language the browsers ship: the
// installed Chromium's, Firefox's, Falkon's and GNOME Web's own translations
// (PrivateWindowWordTable.cpp), and the
// keywords of BrowserIdentity for the browsers whose translations are not at hand (Edge's
// "InPrivate", Safari's and Vivaldi's "Private Window"...). Texts are compared in composed form,
// lower-cased, with their white space collapsed and without marks of the writing direction.

// Whether a window title marks the window private: it holds a keyword or a title format's word
// anywhere, or ends with a title format's closing word ("(anonym)" of Chromium in German), also when
// brackets or quotes follow it ("(Privater Modus)" of Falkon in German).
bool titleMarksPrivate(const QString& title);

// Whether a text of a browser window's own accessible objects (a name, a description...) marks
// the window private: as a title does, or by being one of the labels that only a private window
// shows (Chromium's profile button "Inkognito", "Inkognito (2)"; Firefox's indicator).
bool accessibleTextMarksPrivate(const QString& text);

// Whether the "class" object attribute of an accessible object (Firefox gives its CSS classes
// there) is that of Firefox's private-browsing indicator, which a private window alone shows,
// whatever the language.
bool isPrivateBrowsingIndicatorClass(const QString& classes);

} // namespace pastframe::PrivateWindowWords
