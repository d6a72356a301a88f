#!/usr/bin/env python3
"""Writes PrivateWindowWordTable.cpp: the words with which the installed browsers mark a private
window, in every language they ship, read from their own translation files.

    python3 capture/private_window_words.py            # rewrites capture/PrivateWindowWordTable.cpp
    python3 capture/private_window_words.py --check    # exits 1 when the checked-in table differs

Install every translation first (chromium-l10n, firefox-esr-l10n-all; falkon and epiphany-browser
carry all of theirs): the table holds the languages found, no more. scripts/setup.sh installs only the
few that the tests use.

Chromium keeps its strings in locales/<language>.pak; the ids differ from build to build, so the
messages are found by their English text in en-US.pak. Firefox keeps them in Fluent files: the
English ones inside browser/omni.ja, the others in the language packs
(browser/extensions/langpack-*.xpi), all of them zip files. Falkon keeps them in Qt catalogues
(<locale>/LC_MESSAGES/falkon_qt.qm), GNOME Web in gettext catalogues (<locale>/LC_MESSAGES/epiphany.mo);
both hold the English source text beside each translation, and English is that source text.

Each word has a place, which says how a text must hold it to count:
  ending     the text ends with it (a window title or a window's accessible name: the browser puts
             it after the page's title);
  anywhere   the text holds it anywhere (the part of a title format that the browser's name follows);
  wholeLabel the text is it, and nothing else (an accessible name or description of the browser's own
             controls); "#" in it stands for a number.
A word that is too short to tell a private window by (fewer than two letters, or fewer than four
where it may stand anywhere) is left out, and said so on stderr.
"""

import argparse
import glob
import os
import re
import struct
import subprocess
import sys
import unicodedata
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "PrivateWindowWordTable.cpp")

CHROMIUM_LOCALES = ["/usr/lib/chromium/locales"]
FIREFOX_DIRS = ["/usr/lib/firefox-esr", "/usr/lib/firefox"]
# Where Falkon's and GNOME Web's catalogues are: <locale>/LC_MESSAGES/<domain>.
LOCALE_DIR = "/usr/share/locale"
FALKON_DOMAIN = "falkon_qt.qm"
EPIPHANY_DOMAIN = "epiphany.mo"

NUMBER = "#"
# Around a word in a title format: what joins it to the page's title or the browser's name.
# Brackets stay: "(anonym)" is a far stronger word than "anonym".
TRIMMED = " \t\n\u00a0\u200e\u200f-\u2013\u2014:,.\u00b7|\"'\u00ab\u00bb\u201e\u201c\u201d\u201a\u2018\u2019"


class Fail(Exception):
    pass


def letters(text):
    return sum(1 for c in text if unicodedata.category(c).startswith("L"))


def fold(text):
    return " ".join(unicodedata.normalize("NFC", text).lower().split())


# ----- Chromium ---------------------------------------------------------------------------------


def read_pak(path):
    """The resources of a .pak file: id -> bytes. Format 4: u32 version, u32 count, u8 encoding;
    format 5: u32 version, u8 encoding, 3 pad bytes, u16 count, u16 alias count. Then
    (u16 id, u32 offset) for each resource and one more for the end, then (u16 id, u16 index)
    for each alias."""
    with open(path, "rb") as f:
        data = f.read()
    (version,) = struct.unpack_from("<I", data, 0)
    if version == 4:
        count, encoding = struct.unpack_from("<IB", data, 4)
        aliases, table = 0, 9
    elif version == 5:
        encoding = data[4]
        count, aliases = struct.unpack_from("<HH", data, 8)
        table = 12
    else:
        raise Fail(f"{path}: pak format {version} is not known")
    entries = [struct.unpack_from("<HI", data, table + 6 * i) for i in range(count + 1)]
    resources = {entries[i][0]: data[entries[i][1] : entries[i + 1][1]] for i in range(count)}
    alias_table = table + 6 * (count + 1)
    for i in range(aliases):
        rid, index = struct.unpack_from("<HH", data, alias_table + 4 * i)
        resources[rid] = resources[entries[index][0]]
    codec = {1: "utf-8", 2: "utf-16-le"}.get(encoding)
    if codec is None:
        raise Fail(f"{path}: text encoding {encoding} is not known")
    texts = {}
    for rid, raw in resources.items():
        try:
            texts[rid] = raw.decode(codec)
        except UnicodeDecodeError:
            pass
    return texts


def icu_variants(text):
    """Every text an ICU message can give: the variants of plural and select forms, each with "#"
    for the number."""
    pos = 0

    def parse_text(end_brace):
        nonlocal pos
        results = [""]
        while pos < len(text):
            c = text[pos]
            if c == "}" and end_brace:
                return results
            if c == "{":
                pos += 1
                alternatives = parse_argument()
                results = [r + a for r in results for a in alternatives]
            else:
                results = [r + c for r in results]
                pos += 1
        if end_brace:
            raise Fail(f"unbalanced braces in {text!r}")
        return results

    def parse_argument():
        nonlocal pos
        close = text.find("}", pos)
        head_end = text.find(",", pos)
        if head_end == -1 or head_end > close:
            # A simple argument, {COUNT}: a number here.
            pos = close + 1
            return [NUMBER]
        kind_end = text.find(",", head_end + 1)
        kind = text[head_end + 1 : kind_end].strip()
        if kind not in ("plural", "select", "selectordinal"):
            pos = close + 1
            return [NUMBER]
        pos = kind_end + 1
        alternatives = []
        while True:
            while pos < len(text) and text[pos].isspace():
                pos += 1
            if text[pos] == "}":
                pos += 1
                return alternatives
            brace = text.index("{", pos)
            pos = brace + 1
            alternatives += parse_text(True)
            pos += 1  # the variant's closing brace

    return parse_text(False)


# The messages by their English text: (name, place, English text or a pattern of it).
CHROMIUM_MESSAGES = [
    ("window title format", "ending", "$1 (Incognito)"),
    ("window title suffix", "ending", "(Incognito)"),
    (
        "profile button name",
        "wholeLabel",
        re.compile(r"\{0, ?plural,\s*=1 ?\{Incognito\}\s*other ?\{Incognito \(#\)\}\s*\}"),
    ),
    ("profile button description", "wholeLabel", "You're Incognito"),
]


def chromium_words(locales, words):
    english = read_pak(os.path.join(locales, "en-US.pak"))
    for name, place, text in CHROMIUM_MESSAGES:
        if isinstance(text, str):
            ids = sorted(rid for rid, value in english.items() if value == text)
        else:
            ids = sorted(rid for rid, value in english.items() if text.fullmatch(value))
        if not ids:
            raise Fail(f"{locales}/en-US.pak has no message {name!r} any more: the script needs updating")
        for path in sorted(glob.glob(os.path.join(locales, "*.pak"))):
            language = os.path.basename(path)[: -len(".pak")].split("_")[0]
            texts = read_pak(path)
            for rid in ids:
                if rid not in texts:
                    continue
                for variant in icu_variants(texts[rid]):
                    if "$1" in variant:
                        before, after = variant.split("$1", 1)
                        add(words, "anywhere", before, f"Chromium {name}", language)
                        add(words, place, after, f"Chromium {name}", language)
                    else:
                        add(words, place, variant, f"Chromium {name}", language)


# ----- Firefox ----------------------------------------------------------------------------------


def ftl_entries(text):
    """Fluent messages: id -> (value, {attribute: value}), with their lines joined."""
    entries = {}
    current = None
    lines = text.split("\n")
    for line in lines:
        if line.startswith("#"):
            current = None
            continue
        match = re.match(r"^(-?[A-Za-z][\w-]*)\s*=\s?(.*)$", line)
        if match:
            current = [match.group(2), {}, None]
            entries[match.group(1)] = current
            continue
        if current is None:
            continue
        if line.strip() == "":
            if current[2] is None:
                current[0] += "\n"
            else:
                current[1][current[2]] += "\n"
            continue
        if not line[0].isspace():
            current = None
            continue
        attribute = re.match(r"^\s+\.([\w-]+)\s*=\s?(.*)$", line)
        if attribute:
            current[2] = attribute.group(1)
            current[1][current[2]] = attribute.group(2)
        elif current[2] is None:
            current[0] += "\n" + line
        else:
            current[1][current[2]] += "\n" + line
    return {key: (value.strip(), {a: v.strip() for a, v in attributes.items()}) for key, (value, attributes, _) in entries.items()}


def fluent_variants(pattern):
    """Every way a Fluent pattern reads on Linux, each a list of pieces: a str is the pattern's own
    text, None stands for what a placeable puts there (a brand name, a page's title). Of a
    PLATFORM() choice only the default counts; of other choices every variant."""
    pos = 0

    def parse_pattern(stop):
        nonlocal pos
        results = [[]]
        while pos < len(pattern):
            c = pattern[pos]
            if stop and (c == "}" or (c in "[*" and line_start())):
                return results
            if c == "{":
                pos += 1
                alternatives = parse_placeable()
                results = [r + a for r in results for a in alternatives]
            else:
                results = [r + [c] for r in results]
                pos += 1
        return results

    def line_start():
        line = pattern.rfind("\n", 0, pos)
        return pattern[line + 1 : pos].strip() == ""

    def parse_placeable():
        nonlocal pos
        while pattern[pos].isspace():
            pos += 1
        if pattern[pos] == '"':
            end = pattern.index('"', pos + 1)
            literal = pattern[pos + 1 : end]
            pos = pattern.index("}", end) + 1
            return [[literal]]
        arrow = pattern.find("->", pos)
        close = find_close(pos)
        if arrow == -1 or arrow > close:
            pos = close + 1
            return [[None]]
        selector = pattern[pos:arrow].strip()
        pos = arrow + 2
        alternatives = []
        default = None
        while True:
            while pattern[pos].isspace():
                pos += 1
            if pattern[pos] == "}":
                pos += 1
                break
            is_default = pattern[pos] == "*"
            if is_default:
                pos += 1
            key_end = pattern.index("]", pos)
            pos = key_end + 1
            variant = parse_pattern(True)
            if is_default:
                default = variant
            alternatives += variant
        if selector.startswith("PLATFORM()"):
            return default
        return alternatives

    def find_close(start):
        depth = 0
        for i in range(start, len(pattern)):
            if pattern[i] == "{":
                depth += 1
            elif pattern[i] == "}":
                if depth == 0:
                    return i
                depth -= 1
        raise Fail(f"unbalanced braces in {pattern!r}")

    variants = []
    for pieces in parse_pattern(False):
        joined = []
        for piece in pieces:
            if isinstance(piece, str) and joined and isinstance(joined[-1], str):
                joined[-1] += piece
            else:
                joined.append(piece)
        variants.append(joined)
    return variants


def title_format_words(words, pattern, source, language):
    """A title format: the text after the last placeable ends the title, the texts before it
    stand anywhere in it."""
    for pieces in fluent_variants(pattern):
        texts = [p for p in pieces if p is not None]
        if not texts:
            continue
        ends_in_text = pieces[-1] is not None
        for i, text in enumerate(texts):
            last = ends_in_text and i == len(texts) - 1
            add(words, "ending" if last else "anywhere", text, source, language)


def label_words(words, pattern, source, language):
    for pieces in fluent_variants(pattern):
        if None in pieces:
            print(f"left out, a label that names something else: {source} ({language})", file=sys.stderr)
        else:
            add(words, "wholeLabel", "".join(pieces), source, language)


def firefox_files(firefox):
    """(language, browser.ftl text) of English and of every language pack."""
    files = []
    omni = os.path.join(firefox, "browser", "omni.ja")
    if os.path.exists(omni):
        with zipfile.ZipFile(omni) as archive:
            files.append(("en-US", archive.read("localization/en-US/browser/browser.ftl").decode("utf-8")))
    for path in sorted(glob.glob(os.path.join(firefox, "browser", "extensions", "langpack-*.xpi"))):
        language = re.match(r"langpack-(.+?)@", os.path.basename(path)).group(1)
        with zipfile.ZipFile(path) as archive:
            name = f"browser/localization/{language}/browser/browser.ftl"
            if name in archive.namelist():
                files.append((language, archive.read(name).decode("utf-8")))
    return files


def firefox_words(firefox, words):
    files = firefox_files(firefox)
    if not files:
        raise Fail(f"{firefox} holds neither browser/omni.ja nor language packs")
    found = False
    for language, text in files:
        entries = ftl_entries(text)
        title = entries.get("browser-main-private-window-title")
        if title:
            found = True
            title_format_words(words, title[0], "Firefox window title", language)
        # Before Firefox 119 the title formats were attributes of the window's own message.
        for key, (_, attributes) in sorted(entries.items()):
            if key.startswith("browser-main-window") and "mac" not in key:
                for attribute in ("data-title-private", "data-content-title-private"):
                    if attribute in attributes:
                        found = True
                        title_format_words(words, attributes[attribute], "Firefox window title", language)
        label = entries.get("private-browsing-indicator-label")
        if label:
            label_words(words, label[0], "Firefox private browsing indicator", language)
        tooltip = entries.get("private-browsing-indicator-tooltip")
        if tooltip and "tooltiptext" in tooltip[1]:
            label_words(words, tooltip[1]["tooltiptext"], "Firefox private browsing indicator", language)
    if not found:
        raise Fail(f"{firefox}: no private-window title format found: the script needs updating")


# ----- Falkon -----------------------------------------------------------------------------------


QM_MAGIC = bytes.fromhex("3cb86418caef9c95cd211cbf60a1bddd")


def read_qm(path):
    """The messages of a Qt .qm catalogue, each (context, source text, comment, [translations]).
    After the 16-byte magic come blocks of (u8 tag, u32 length, bytes), big-endian; the messages
    block (tag 0x69) is a run of fields, each after a u8 tag: 1 ends a message; 3 is a translation
    (u32 byte length, UTF-16BE; length 0xffffffff for none; one per plural form); 6, 7 and 8 are the
    source text, context and comment (u32 length, UTF-8); 5 is followed by four bytes of no use.
    A catalogue made without source texts (lrelease -idbased) gives none and is of no use here."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:16] != QM_MAGIC:
        raise Fail(f"{path}: not a Qt catalogue")

    def sized(buffer, pos):
        if pos + 4 > len(buffer):
            raise Fail(f"{path}: cut short")
        (size,) = struct.unpack_from(">I", buffer, pos)
        if size != 0xFFFFFFFF and pos + 4 + size > len(buffer):
            raise Fail(f"{path}: cut short")
        return size, pos + 4

    messages = []
    pos = 16
    while pos < len(data):
        tag = data[pos]
        length, pos = sized(data, pos + 1)
        block = data[pos : pos + length]
        pos += length
        if tag != 0x69:
            continue
        fields, translations = {}, []
        p = 0
        while p < len(block):
            field = block[p]
            p += 1
            if field == 1:
                messages.append((fields.get(7, ""), fields.get(6), fields.get(8, ""), translations))
                fields, translations = {}, []
            elif field == 5:
                p += 4
            elif field in (3, 6, 7, 8):
                size, p = sized(block, p)
                if size == 0xFFFFFFFF:
                    continue
                raw = block[p : p + size]
                p += size
                try:
                    if field == 3:
                        translations.append(raw.decode("utf-16-be"))
                    else:
                        fields[field] = raw.decode("utf-8")
                except UnicodeDecodeError as error:
                    raise Fail(f"{path}: {error}")
            else:
                raise Fail(f"{path}: message field {field} is not known")
    return messages


# The messages by context and English source text: (name, place, context, source text).
FALKON_MESSAGES = [
    ("window title suffix", "ending", "BrowserWindow", " (Private Browsing)"),
]


def catalogues(locale_dir, domain):
    """(language, path) of every catalogue of the domain, the language as the other browsers write it
    (pt-BR, not pt_BR)."""
    found = []
    for path in sorted(glob.glob(os.path.join(locale_dir, "*", "LC_MESSAGES", domain))):
        locale = os.path.relpath(path, locale_dir).split(os.sep)[0]
        found.append((locale.replace("_", "-"), path))
    return found


def falkon_words(locale_dir, words):
    files = catalogues(locale_dir, FALKON_DOMAIN)
    if not files:
        raise Fail(f"{locale_dir} holds no {FALKON_DOMAIN}")
    for name, place, context, source in FALKON_MESSAGES:
        found = False
        for language, path in files:
            for message_context, message_source, _, translations in read_qm(path):
                if message_context != context or message_source != source:
                    continue
                found = True
                for translation in translations:
                    add(words, place, translation, f"Falkon {name}", language)
        if not found:
            raise Fail(f"no {FALKON_DOMAIN} has the message {source!r} any more: the script needs updating")
        add(words, place, source, f"Falkon {name}", "en")


# ----- GNOME Web --------------------------------------------------------------------------------


def read_mo(path):
    """The messages of a GNU gettext .mo catalogue: msgid -> [msgstr, ...]. The header: u32 magic
    0x950412de in the file's byte order, u32 revision (major 0 or 1), u32 count, u32 offset of the
    original strings' table, u32 offset of the translations' table; each table holds (u32 length,
    u32 offset) per string. A msgid "context\\x04text" has a context, a msgid "one\\x00many" and its
    msgstr "form\\x00form..." plural forms. The texts are in the charset the header (the translation of
    "") names."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 20:
        raise Fail(f"{path}: not a gettext catalogue")
    for order in ("<", ">"):
        (magic,) = struct.unpack_from(order + "I", data, 0)
        if magic == 0x950412DE:
            break
    else:
        raise Fail(f"{path}: not a gettext catalogue")
    revision, count, originals, translations = struct.unpack_from(order + "4I", data, 4)
    if revision >> 16 not in (0, 1):
        raise Fail(f"{path}: gettext catalogue revision {revision >> 16} is not known")
    if max(originals, translations) + 8 * count > len(data):
        raise Fail(f"{path}: cut short")

    def string(table, index):
        length, offset = struct.unpack_from(order + "II", data, table + 8 * index)
        if offset + length > len(data):
            raise Fail(f"{path}: a string lies outside the file")
        return data[offset : offset + length]

    raw = [(string(originals, i), string(translations, i)) for i in range(count)]
    charset = "utf-8"
    for msgid, msgstr in raw:
        if msgid == b"":
            match = re.search(rb"charset=([-\w]+)", msgstr)
            if match:
                charset = match.group(1).decode("ascii")
    messages = {}
    try:
        for msgid, msgstr in raw:
            if msgid:
                messages[msgid.decode(charset)] = msgstr.decode(charset).split("\0")
    except (LookupError, UnicodeDecodeError) as error:
        raise Fail(f"{path}: {error}")
    return messages


# The messages by their English text: (name, place, msgid).
EPIPHANY_MESSAGES = [
    # The title of the page an incognito window opens on, which the window takes as its own.
    ("incognito page title", "ending", "Private Browsing"),
]


def epiphany_words(locale_dir, words):
    files = catalogues(locale_dir, EPIPHANY_DOMAIN)
    if not files:
        raise Fail(f"{locale_dir} holds no {EPIPHANY_DOMAIN}")
    for name, place, msgid in EPIPHANY_MESSAGES:
        found = False
        for language, path in files:
            translations = read_mo(path).get(msgid)
            if translations is None:
                continue
            found = True
            for translation in translations:
                add(words, place, translation, f"GNOME Web {name}", language)
        if not found:
            raise Fail(f"no {EPIPHANY_DOMAIN} has the message {msgid!r} any more: the script needs updating")
        add(words, place, msgid, f"GNOME Web {name}", "en")


# ----- The table --------------------------------------------------------------------------------


def add(words, place, text, source, language):
    text = unicodedata.normalize("NFC", text)
    if place == "ending":
        text = text.lstrip(TRIMMED).rstrip()
    elif place == "anywhere":
        text = text.strip(TRIMMED)
    else:
        text = " ".join(text.split())
    if not text:
        return
    needed = 4 if place == "anywhere" else 2
    if letters(text) < needed:
        print(f"left out, too short to tell a private window by: {source} ({language}) {text!r}", file=sys.stderr)
        return
    entry = words.setdefault((place, fold(text)), {"text": text, "sources": {}})
    entry["sources"].setdefault(source, set()).add(language)


def package_of(path):
    """The Debian package and version a file comes from, else the file's folder."""
    if not path.startswith(("/usr/", "/opt/")):
        return os.path.dirname(path)
    try:
        owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True, check=True).stdout
        package = owner.split(":")[0].split(",")[0].strip()
        version = subprocess.run(
            ["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True, check=True
        ).stdout
        return f"{package} {version}"
    except (OSError, subprocess.CalledProcessError):
        return os.path.dirname(path)


def cpp_string(text):
    out = []
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def render(words, read_from):
    lines = [
        "// Generated by capture/private_window_words.py; do not edit. Regenerate with",
        "// `python3 capture/private_window_words.py` (see there) when the browsers change. Read from:",
        *(f"//   {source}" for source in read_from),
        "// clang-format off",
        '#include "capture/PrivateWindowWordTable.h"',
        "",
        "namespace pastframe::PrivateWindowWords {",
        "",
        "std::span<const BrowserWord> browserWords() {",
        "    static constexpr BrowserWord kWords[] = {",
    ]
    for (place, _), entry in sorted(words.items(), key=lambda item: (item[0][0], item[0][1])):
        sources = "; ".join(
            f"{source}: {' '.join(sorted(languages))}" for source, languages in sorted(entry["sources"].items())
        )
        lines.append(f"        {{WordPlace::{place}, {cpp_string(entry['text'])}}}, // {sources}")
    lines += [
        "    };",
        "    return kWords;",
        "}",
        "",
        "} // namespace pastframe::PrivateWindowWords",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--chromium-locales", action="append", help="a Chromium locales folder (repeatable)")
    parser.add_argument("--firefox", action="append", help="a Firefox installation folder (repeatable)")
    parser.add_argument("--locales", default=LOCALE_DIR, help="the folder of Falkon's and GNOME Web's catalogues")
    parser.add_argument("--output", default=TABLE)
    parser.add_argument("--check", action="store_true", help="compare with the output file instead of writing it")
    args = parser.parse_args()
    chromium = args.chromium_locales or [d for d in CHROMIUM_LOCALES if os.path.isdir(d)]
    firefox = args.firefox or [d for d in FIREFOX_DIRS if os.path.isdir(d)]
    falkon = catalogues(args.locales, FALKON_DOMAIN)
    epiphany = catalogues(args.locales, EPIPHANY_DOMAIN)
    if not chromium or not firefox or not falkon or not epiphany:
        raise Fail(
            "Chromium (chromium-l10n), Firefox ESR (firefox-esr-l10n-*), Falkon (falkon) and GNOME Web"
            " (epiphany-browser) must be installed"
        )
    words = {}
    for locales in chromium:
        chromium_words(locales, words)
    for folder in firefox:
        firefox_words(folder, words)
    falkon_words(args.locales, words)
    epiphany_words(args.locales, words)
    read_from = [
        f"{package_of(os.path.join(locales, 'en-US.pak'))} with {len(glob.glob(os.path.join(locales, '*.pak')))} locales"
        for locales in chromium
    ]
    for folder in firefox:
        packs = len(glob.glob(os.path.join(folder, "browser", "extensions", "langpack-*.xpi")))
        read_from.append(f"{package_of(os.path.join(folder, 'browser', 'omni.ja'))} with {packs} language packs")
    read_from.append(f"{package_of(falkon[0][1])} with {len(falkon)} catalogues")
    read_from.append(f"{package_of(epiphany[0][1])} with {len(epiphany)} catalogues")
    text = render(words, read_from)
    if args.check:
        with open(args.output, encoding="utf-8") as f:
            if f.read() != text:
                print(f"{args.output} differs from what the installed browsers give", file=sys.stderr)
                return 1
        return 0
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"{len(words)} words written to {args.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Fail as failure:
        print(f"private_window_words.py: {failure}", file=sys.stderr)
        sys.exit(2)
