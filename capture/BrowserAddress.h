#pragma once

#include <QString>
#include <optional>

namespace pastframe::BrowserAddress {

// Turns what a browser's address field holds into a clean web address, or rejects it: a search
// phrase, another scheme, a host that is not a plausible web host. No scheme is ever added: a bare
// host keeps the form it was shown in ("example.com/a"). User, password and fragment are removed;
// port, path, query and the host's letter case stay as written. The "http://"/"https://" prefix is
// recognised in any letter case and written in lower case.
std::optional<QString> normalizeURL(const std::optional<QString>& text);

// Whether an address field's text shows the page address `pageURL` the way browsers show one:
// without its scheme (the page's is then assumed), without a leading "www." (Chromium leaves it
// out), without the fragment, with the host in its international or its "xn--" form, with the
// path and query decoded or not, and with or without a default port. A field the user is typing in,
// or one that already shows the next page while the tree still holds the last, shows another.
bool fieldShowsAddress(const QString& fieldText, const QString& pageURL);

// "localhost", a dotted numeric address, or at least two labels whose last has two or more
// characters. A trailing dot is allowed; labels may be in any script.
bool isValidHost(const QString& host);

// Letters, numbers (in the Unicode sense) and "-" only.
bool isValidHostLabel(const QString& label);

// Whether an entry's hint text (its id, description, name and placeholder, lower-cased and joined
// with spaces) marks it as the address field of this browser (a listed browser's class, in any letter
// case): besides the words every browser uses, those of its family.
bool isAddressField(const QString& hintText, const QString& bundleIdentifier);

} // namespace pastframe::BrowserAddress
