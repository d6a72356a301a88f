#!/usr/bin/env python3
"""capture/private_window_words.py against small browser translation files made here: a Chromium
locales folder of .pak files, a Firefox folder with omni.ja and language packs, and a locale folder
with Falkon's Qt catalogues and GNOME Web's gettext catalogues.

    private_window_words_test.py PATH/TO/private_window_words.py
"""

import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

SCRIPT = None

AVATAR_EN = "{0, plural,\n      =1 {Incognito}\n      other {Incognito (#)}\n    }"


def write_pak(path, strings, aliases=None):
    """A pak file of format 5 holding `strings` (id -> text) and `aliases` (id -> id of a string)."""
    ids = sorted(strings)
    aliases = aliases or {}
    header = struct.pack("<IB3xHH", 5, 1, len(ids), len(aliases))
    table_size = 6 * (len(ids) + 1) + 4 * len(aliases)
    offset = len(header) + table_size
    table = b""
    data = b""
    for rid in ids:
        table += struct.pack("<HI", rid, offset + len(data))
        data += strings[rid].encode("utf-8")
    table += struct.pack("<HI", 0, offset + len(data))
    for alias, target in sorted(aliases.items()):
        table += struct.pack("<HH", alias, ids.index(target))
    with open(path, "wb") as f:
        f.write(header + table + data)


def write_qm(path, messages):
    """A Qt catalogue holding `messages`, each (context, source text, [translations])."""
    body = b""
    for context, source, translations in messages:
        for translation in translations:
            encoded = translation.encode("utf-16-be")
            body += b"\x03" + struct.pack(">I", len(encoded)) + encoded
        for tag, text in ((6, source), (7, context), (8, "")):
            encoded = text.encode("utf-8")
            body += bytes([tag]) + struct.pack(">I", len(encoded)) + encoded
        # A field of no use, as lrelease writes now and then.
        body += b"\x05" + b"\0" * 4 + b"\x01"
    language = b"de"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes.fromhex("3cb86418caef9c95cd211cbf60a1bddd"))
        f.write(b"\xa7" + struct.pack(">I", len(language)) + language)
        f.write(b"\x69" + struct.pack(">I", len(body)) + body)


def write_mo(path, messages, order="<"):
    """A gettext catalogue holding `messages` (msgid -> msgstr), in the byte order given."""
    messages = {"": "Content-Type: text/plain; charset=UTF-8\n", **messages}
    ids = sorted(messages)
    originals = 28
    translations = originals + 8 * len(ids)
    data_start = translations + 8 * len(ids)
    tables, data = [b"", b""], b""
    for which, texts in enumerate((ids, [messages[i] for i in ids])):
        for text in texts:
            encoded = text.encode("utf-8")
            tables[which] += struct.pack(order + "II", len(encoded), data_start + len(data))
            data += encoded + b"\0"
    header = struct.pack(order + "7I", 0x950412DE, 0, len(ids), originals, translations, 0, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header + tables[0] + tables[1] + data)


FALKON_SUFFIX = ("BrowserWindow", " (Private Browsing)")


def write_zip(path, files):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as archive:
        for name, text in files.items():
            archive.writestr(name, text)


def langpack(folder, language, ftl):
    write_zip(
        os.path.join(folder, "browser", "extensions", f"langpack-{language}@firefox-esr.mozilla.org.xpi"),
        {f"browser/localization/{language}/browser/browser.ftl": ftl},
    )


class Browsers:
    """The translation files of a Chromium and a Firefox, in a temporary folder."""

    def __init__(self, root):
        self.chromium = os.path.join(root, "chromium", "locales")
        self.firefox = os.path.join(root, "firefox")
        os.makedirs(self.chromium)
        os.makedirs(self.firefox)
        # The ids differ from those of the English file's order: they are found by the English text.
        write_pak(
            os.path.join(self.chromium, "en-US.pak"),
            {7: "Incognito", 11: "$1 (Incognito)", 12: "(Incognito)", 20: AVATAR_EN, 21: "You're Incognito"},
            aliases={22: 21},
        )
        write_pak(
            os.path.join(self.chromium, "de.pak"),
            {11: "$1 (anonym)", 12: "(Anonym)", 20: "{0,plural, =1{Inkognito}other{Inkognito (#)}}",
             21: "Inkognitomodus ist aktiviert"},
        )
        # Lithuanian quotes the page's title; the quote before it is no word.
        write_pak(os.path.join(self.chromium, "lt.pak"), {11: "„$1“ (Inkognito)"})
        write_pak(
            os.path.join(self.chromium, "ru.pak"),
            {20: "{0,plural, =1{Окно в режиме инкогнито}one{# окно в режиме инкогнито}other{# окна в режиме инкогнито}}"},
        )
        write_zip(
            os.path.join(self.firefox, "browser", "omni.ja"),
            {
                "localization/en-US/browser/browser.ftl": (
                    "browser-main-window-default-title = { -brand-full-name }\n\n"
                    "browser-main-private-window-title = { PLATFORM() ->\n"
                    "      [macos] { -brand-full-name } — Private Browsing\n"
                    "     *[other] { -brand-full-name } Private Browsing\n"
                    "  }\n\n"
                    "private-browsing-indicator-label = Private browsing\n"
                )
            },
        )
        langpack(
            self.firefox,
            "nl",
            "# A comment.\n"
            "browser-main-private-window-title =\n"
            "    { PLATFORM() ->\n"
            "        [macos] { -brand-full-name } – privénavigatie\n"
            "       *[other] { -brand-full-name }-privénavigatie\n"
            "    }\n"
            "private-browsing-indicator-label = Privénavigatie\n"
            "private-browsing-indicator-tooltip =\n"
            "    .tooltiptext = Privénavigatie\n",
        )
        # The brand after the words, and a choice on the brand's grammatical case.
        langpack(
            self.firefox,
            "cs",
            "browser-main-private-window-title =\n"
            "    { PLATFORM() ->\n"
            "        [macos] { -brand-full-name } — Anonymní prohlížení\n"
            "       *[other]\n"
            "            { -brand-full-name.case-status ->\n"
            "                [with-cases] Anonymní prohlížení { -brand-full-name(case: \"gen\") }\n"
            "               *[no-cases] Anonymní prohlížení — { -brand-full-name }\n"
            "            }\n"
            "    }\n",
        )
        # Firefox before 119: the formats are attributes of the window's message.
        langpack(
            self.firefox,
            "xx",
            "browser-main-window =\n"
            "    .data-title-default = { -brand-full-name }\n"
            "    .data-title-private = { -brand-full-name } (Privaat)\n"
            "    .data-content-title-private = { $content-title } — { -brand-full-name } (Privaat)\n",
        )
        # A language pack without these messages: Firefox shows the English ones.
        langpack(self.firefox, "lt", "urlbar-identity-button =\n    .aria-label = Svetainė\n")

        self.locales = os.path.join(root, "locale")
        # Falkon appends its suffix to the title, most often after a space, some languages without;
        # the same message in another context is something else.
        menu = ("MainMenu", "New &Private Window", ["Neues &privates Fenster"])
        write_qm(self.falkon("de"), [menu, (*FALKON_SUFFIX, [" (Privater Modus)"])])
        write_qm(self.falkon("fr"), [(*FALKON_SUFFIX, ["(Navigation Privée)"])])
        write_qm(self.falkon("zh_HK"), [(*FALKON_SUFFIX, ["（私密瀏覽）"])])
        write_qm(self.falkon("tr"), [menu, ("OtherWindow", " (Private Browsing)", [" (Gizli)"])])
        # GNOME Web titles its incognito window with the title of the page it opens on.
        write_mo(self.epiphany("de"), {"Private Browsing": "Privater Modus", "New Incognito Window": "Neues Fenster"})
        write_mo(self.epiphany("pt_BR"), {"Private Browsing": "Navegação privativa"}, order=">")
        write_mo(self.epiphany("ja"), {"Private Browsing": "プライベートブラウジング"})
        write_mo(self.epiphany("eo"), {"Bookmarks": "Legosignoj"})

    def falkon(self, locale):
        return os.path.join(self.locales, locale, "LC_MESSAGES", "falkon_qt.qm")

    def epiphany(self, locale):
        return os.path.join(self.locales, locale, "LC_MESSAGES", "epiphany.mo")

    def run(self, *extra):
        output = os.path.join(os.path.dirname(self.firefox), "table.cpp")
        result = subprocess.run(
            [sys.executable, SCRIPT, "--chromium-locales", self.chromium, "--firefox", self.firefox,
             "--locales", self.locales, "--output", output, *extra],
            capture_output=True,
            text=True,
        )
        return result, output


def words_of(table_path):
    """The table's text, and its words as (place, word)."""
    with open(table_path, encoding="utf-8") as f:
        text = f.read()
    entries = re.findall(r'\{WordPlace::(\w+), "((?:[^"\\]|\\.)*)"\}', text)
    return text, {(place, re.sub(r"\\(.)", r"\1", word)) for place, word in entries}


class PrivateWindowWordsScript(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.browsers = Browsers(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def test_takes_each_message_in_every_language_where_the_browser_puts_it(self):
        result, output = self.browsers.run()
        self.assertEqual(result.returncode, 0, result.stderr)
        text, words = words_of(output)
        self.assertTrue(text.startswith("// Generated by capture/private_window_words.py"), text[:200])
        self.assertIn("Regenerate with", text.splitlines()[0])
        expected = {
            # Chromium's window name ends with its title format's words, brackets kept.
            ("ending", "(Incognito)"),
            ("ending", "(anonym)"),
            ("ending", "(Inkognito)"),
            # The profile button's name in every plural form, "#" for the number; its description.
            ("wholeLabel", "Incognito"),
            ("wholeLabel", "Incognito (#)"),
            ("wholeLabel", "Inkognito (#)"),
            ("wholeLabel", "Окно в режиме инкогнито"),
            ("wholeLabel", "# окно в режиме инкогнито"),
            ("wholeLabel", "# окна в режиме инкогнито"),
            ("wholeLabel", "You're Incognito"),
            ("wholeLabel", "Inkognitomodus ist aktiviert"),
            # Firefox's title on Linux: the words after the brand end it, those before stand anywhere.
            ("ending", "Private Browsing"),
            ("ending", "privénavigatie"),
            ("anywhere", "Anonymní prohlížení"),
            ("ending", "(Privaat)"),
            ("wholeLabel", "Private browsing"),
            ("wholeLabel", "Privénavigatie"),
            # Falkon's title suffix in every language, brackets kept, English from the source text.
            ("ending", "(Privater Modus)"),
            ("ending", "(Navigation Privée)"),
            ("ending", "（私密瀏覽）"),
            ("ending", "(Private Browsing)"),
            # GNOME Web's incognito page title, English from the message's own text.
            ("ending", "Privater Modus"),
            ("ending", "Navegação privativa"),
            ("ending", "プライベートブラウジング"),
        }
        self.assertLessEqual(expected, words, sorted(words))
        # Nothing of the macOS variants, no bare quote, no placeable, no duplicate.
        everything = " | ".join(word for _, word in words)
        absent_words = ("–", "„", "“", "{", "}", "$1", "— Anonymní", "Gizli", "privates Fenster", "Neues Fenster")
        for absent in absent_words:
            self.assertNotIn(absent, everything)
        self.assertEqual(len(words), len(re.findall(r"\{WordPlace::", text)))
        # Where each word comes from.
        self.assertRegex(text, r'\{WordPlace::ending, "\(anonym\)"\}, // Chromium window title format: de')
        self.assertRegex(text, r'"\(Privater Modus\)"\}, // Falkon window title suffix: de\n')
        self.assertRegex(text, r'"\(Private Browsing\)"\}, // Falkon window title suffix: en\n')
        self.assertRegex(text, r'"Privater Modus"\}, // GNOME Web incognito page title: de\n')
        self.assertRegex(text, r'"Navegação privativa"\}, // GNOME Web incognito page title: pt-BR\n')

    def test_writes_the_same_table_twice_and_check_says_whether_it_is_current(self):
        first, output = self.browsers.run()
        self.assertEqual(first.returncode, 0, first.stderr)
        with open(output, encoding="utf-8") as f:
            table = f.read()
        self.assertEqual(self.browsers.run("--check")[0].returncode, 0)
        with open(output, "w", encoding="utf-8") as f:
            f.write(table.replace("(anonym)", "(privat)"))
        checked = self.browsers.run("--check")[0]
        self.assertEqual(checked.returncode, 1)
        self.assertIn("differs", checked.stderr)
        self.browsers.run()
        with open(output, encoding="utf-8") as f:
            self.assertEqual(f.read(), table)

    def test_a_browser_whose_english_message_changed_is_an_error(self):
        write_pak(os.path.join(self.browsers.chromium, "en-US.pak"), {11: "$1 (Private)"})
        result, _ = self.browsers.run()
        self.assertEqual(result.returncode, 2)
        self.assertIn("needs updating", result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_falkon_or_gnome_web_without_their_message_is_an_error(self):
        for path, write in (
            (self.browsers.falkon("de"), lambda p: write_qm(p, [("MainMenu", "New Window", ["Neues Fenster"])])),
            (self.browsers.epiphany("de"), lambda p: write_mo(p, {"Bookmarks": "Lesezeichen"})),
        ):
            with self.subTest(path=path):
                folder = tempfile.TemporaryDirectory()
                self.addCleanup(folder.cleanup)
                browsers = Browsers(folder.name)
                for other in glob.glob(os.path.join(browsers.locales, "*", "LC_MESSAGES", os.path.basename(path))):
                    write(other)
                result, _ = browsers.run()
                self.assertEqual(result.returncode, 2)
                self.assertIn("needs updating", result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_damaged_catalogues_are_an_error_not_a_crash(self):
        qm = self.browsers.falkon("de")
        mo = self.browsers.epiphany("de")
        with open(qm, "rb") as f:
            whole_qm = f.read()
        with open(mo, "rb") as f:
            whole_mo = f.read()
        damages = [
            (qm, whole_qm[:-7]),
            (qm, b"not a catalogue at all"),
            (qm, whole_qm[:28] + b"\x2a" + whole_qm[29:]),
            (mo, whole_mo[:40]),
            (mo, b"\0" * 40),
            (mo, whole_mo.replace("Privater".encode(), b"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8")),
        ]
        for path, damaged in damages:
            with self.subTest(path=path, size=len(damaged)):
                with open(path, "wb") as f:
                    f.write(damaged)
                result, _ = self.browsers.run()
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(path, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                with open(qm, "wb") as f:
                    f.write(whole_qm)
                with open(mo, "wb") as f:
                    f.write(whole_mo)

    def test_a_damaged_pak_file_is_an_error_not_a_crash(self):
        with open(os.path.join(self.browsers.chromium, "fr.pak"), "wb") as f:
            f.write(struct.pack("<I", 9) + b"\0" * 8)
        result, _ = self.browsers.run()
        self.assertEqual(result.returncode, 2)
        self.assertIn("fr.pak", result.stderr)
        self.assertNotIn("Traceback", result.stderr)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
