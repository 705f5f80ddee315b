#!/usr/bin/env python3
"""The server binary's command line: --version and --help answer on
standard output without any setting in place; any other argument is refused
with exit code 2 before anything starts.

Usage: test_command_line.py SERVER_BINARY [unittest args]
"""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import SERVER_VARS  # noqa: E402

README = os.path.join(HERE, "..", "..", "README.md")
USAGE = "usage: norvak-mcp-server [--help | --version]\n"


def run(*args):
    # None of the server's settings: NORVAK_BASEURL is missing, PORT unset.
    env = {k: v for k, v in os.environ.items() if k not in SERVER_VARS}
    p = subprocess.run([harness.BIN, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def readme_settings():
    """The variable names of the README's configuration table."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Configuration\n", 1)[1].split("\n## ", 1)[0]
    names = []
    for line in section.split("\n"):
        if line.startswith("| `"):
            names += re.findall(r"`([A-Z][A-Z0-9_]*)`", line.split("|")[1])
    return names


class CommandLine(unittest.TestCase):
    def test_version(self):
        code, out, err = run("--version")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"\Anorvak-mcp-server \d+\.\d+\.\d+ linux/(amd64|arm64)\n\Z")

    def test_help_names_every_setting_of_the_readme(self):
        code, out, err = run("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith(USAGE), out)
        names = readme_settings()
        self.assertIn("NORVAK_BASEURL", names)
        self.assertGreater(len(names), 20)
        for name in names:
            with self.subTest(name=name):
                self.assertRegex(out, r"\n  (\S+, )*%s[ ,]" % name)
        self.assertIn("\n  NORVAK_BASEURL [required]\n", out)

    def test_other_arguments_are_refused(self):
        for args in (["-h"], ["--verbose"], ["serve"], ["--version", "--help"], [""]):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertEqual(err, "不正な引数です: %s\n%s" % (" ".join(args), USAGE))


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = os.path.abspath(sys.argv.pop(1))
    if not harness.BIN:
        sys.exit("usage: test_command_line.py SERVER_BINARY")
    unittest.main(verbosity=2)
