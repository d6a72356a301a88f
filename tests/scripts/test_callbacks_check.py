#!/usr/bin/env python3
"""Fails when a test posts a callback that can outlive the test.

A lambda handed to QTimer::singleShot, QMetaObject::invokeMethod or a connection with no context
of the test's own (none at all, or the application, or the main thread) stays queued when nothing
spins the event loop before the test returns, and then runs in whichever test comes next, into a
stack frame that is gone. The tests post such callbacks through tests/support/TestCallbacks.h, or
give them a context object that ends with the locals they use.

The test mains also drop, and fail on, such a callback still queued at a test's end; this check
finds the forms that check cannot see (a timer with a delay) before they ever run.

    test_callbacks_check.py SOURCE_DIR        checks SOURCE_DIR/tests and SOURCE_DIR/bench
    test_callbacks_check.py --self-test       checks the checker against its own cases
"""
import pathlib
import re
import sys

# Contexts that live as long as the test program does, not as long as a test.
LONG_LIVED = re.compile(r"^(qApp|QCoreApplication::instance\(\)|QGuiApplication::instance\(\)|"
                        r"QApplication::instance\(\)|QThread::currentThread\(\)|"
                        r"QAbstractEventDispatcher::instance\(\))$")
TIMER_TYPE = re.compile(r"^Qt::\w+Timer$")


def arguments(text, open_paren):
    """The top-level arguments of the call whose '(' is at open_paren, or None when unbalanced."""
    depth, start, args, i = 0, open_paren + 1, [], open_paren
    quote = None
    while i < len(text):
        ch = text[i]
        if quote:
            if ch == "\\":
                i += 2
                continue
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[start:i].strip())
                return args
        elif ch == "," and depth == 1:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    return None


def is_lambda(arg):
    return arg.startswith("[")


def findings(text):
    """(offset, reason) for each callback that can outlive the test in a C++ source text."""
    found = []
    for match in re.finditer(r"\bQTimer::singleShot\s*\(", text):
        args = arguments(text, match.end() - 1)
        if not args or len(args) < 2:
            continue
        rest = args[1:]
        if TIMER_TYPE.match(rest[0]):
            rest = rest[1:]
        if not rest:
            continue
        if is_lambda(rest[0]):
            found.append((match.start(), "QTimer::singleShot with a lambda and no context"))
        elif LONG_LIVED.match(rest[0]) and len(rest) > 1 and is_lambda(rest[1]):
            found.append((match.start(), "QTimer::singleShot with a lambda on " + rest[0]))
    for match in re.finditer(r"\bQMetaObject::invokeMethod\s*\(", text):
        args = arguments(text, match.end() - 1)
        if args and len(args) > 1 and LONG_LIVED.match(args[0]) and is_lambda(args[1]):
            found.append((match.start(), "QMetaObject::invokeMethod with a lambda on " + args[0]))
    for match in re.finditer(r"\bconnect\s*\(", text):
        args = arguments(text, match.end() - 1)
        if not args or len(args) < 3:
            continue
        # connect(sender, signal, lambda): no context at all, unless the sender is the test's own.
        if LONG_LIVED.match(args[0]) and is_lambda(args[2]):
            found.append((match.start(), "a lambda connected to " + args[0] + " with no context"))
        elif len(args) > 3 and LONG_LIVED.match(args[2]) and is_lambda(args[3]):
            found.append((match.start(), "a lambda connected with " + args[2] + " as its context"))
    return found


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check(source_dir):
    root = pathlib.Path(source_dir)
    problems = []
    for folder in ("tests", "bench"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            # Programs the tests start as child processes have one event loop for their whole life.
            if "gtest" not in text and re.search(r"\bint\s+main\s*\(", text):
                continue
            for offset, reason in findings(text):
                problems.append(f"{path.relative_to(root)}:{line_of(text, offset)}: {reason}")
    for problem in problems:
        print(problem)
    if problems:
        print("test_callbacks_check: these callbacks can outlive their test; post them through "
              "tests/support/TestCallbacks.h or give them a context that ends with the locals they use")
        return 1
    print("test_callbacks_check: every posted callback in tests/ and bench/ has a context of its own")
    return 0


SELF_TEST = [
    ("QTimer::singleShot(0, [&] { release = true; });", 1),
    ("QTimer::singleShot(std::chrono::milliseconds(5),\n    [&] { f(a, b); });", 1),
    ("QTimer::singleShot(10, Qt::PreciseTimer, [&] { x = 1; });", 1),
    ("QTimer::singleShot(0, qApp, [&] { x = 1; });", 1),
    ("QTimer::singleShot(0, QCoreApplication::instance(), [&] { x = 1; });", 1),
    ("QMetaObject::invokeMethod(qApp, [&] { x = 1; }, Qt::QueuedConnection);", 1),
    ("QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { x = 1; });", 1),
    ("connect(&watcher, &W::done, qApp, [&] { x = 1; });", 1),
    ("QTimer::singleShot(0, &guard, [&] { release = true; });", 0),
    ("QTimer::singleShot(15000, &loop, &QEventLoop::quit);", 0),
    ("QMetaObject::invokeMethod(&pipeline, [done] { done(1); }, Qt::QueuedConnection);", 0),
    ("QObject::connect(&w, &W::done, [&] { x = 1; });", 0),
    ("callbacks.post([&] { release = true; });", 0),
    ("QTimer::singleShot(0, this, [s = QString(\"a, [b\")] { f(s); });", 0),
]


def self_test():
    failed = 0
    for text, expected in SELF_TEST:
        got = len(findings(text))
        if got != expected:
            print(f"self-test: expected {expected} finding(s), got {got}: {text!r}")
            failed += 1
    print(f"self-test: {len(SELF_TEST) - failed} of {len(SELF_TEST)} cases right")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
