#!/usr/bin/env python3
"""capture/private_window_words.py against small browser translation files made here: a Chromium
locales folder of .pak files and a Firefox folder with omni.ja and language packs.

    private_window_words_test.py PATH/TO/private_window_words.py
"""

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

    def run(self, *extra):
        output = os.path.join(os.path.dirname(self.firefox), "table.cpp")
        result = subprocess.run(
            [sys.executable, SCRIPT, "--chromium-locales", self.chromium, "--firefox", self.firefox,
             "--output", output, *extra],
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
        }
        self.assertLessEqual(expected, words, sorted(words))
        # Nothing of the macOS variants, no bare quote, no placeable, no duplicate.
        everything = " | ".join(word for _, word in words)
        for absent in ("–", "„", "“", "{", "}", "$1", "— Anonymní"):
            self.assertNotIn(absent, everything)
        self.assertEqual(len(words), len(re.findall(r"\{WordPlace::", text)))
        # Where each word comes from.
        self.assertRegex(text, r'\{WordPlace::ending, "\(anonym\)"\}, // Chromium window title format: de')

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
