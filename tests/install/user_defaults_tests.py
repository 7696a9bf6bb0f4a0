#!/usr/bin/env python3
"""--edit-defaults without the right to store the filter's settings, under xvfb-run, for the build's own
word size: the settings key is made read-only for everyone (as it is for a user without administrator
rights); the pages are closed with OK; the tool says the settings were not stored and asks whether to keep
them as the user's own defaults; saved, the next runs apply them under their flags, --no-user-defaults and
--defaults leave them out, and a broken file is named; declined, nothing changes. With write access the pages store the settings and
nothing is asked.

    user_defaults_tests.py BUILD_DIR WORK_DIR
"""
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool"))
import tool_tests  # noqa: E402
from tool_tests import Display, check, failures, finish  # noqa: E402

FRAME = "Properties for QUOR Video Add Filter"
QUESTION = "QUOR Video Add Filter"
OK, YES, NO, AVERAGE_BOX = "1", "6", "7", "1067"


class Build:
    """What Display needs of the suite: the build's programs, and a folder of this suite's own for its
    prefix (so that it runs beside the tool's preview tests)."""

    def __init__(self, build, work):
        self.bin = os.path.join(os.path.abspath(build), "bin")
        self.build = os.path.abspath(work)
        self.work = os.path.join(self.build, "files")
        os.makedirs(self.work, exist_ok=True)

    def is64(self):
        return tool_tests.Env.is64(self)

    def loader(self):
        return tool_tests.Env.loader(self)

    def path(self, name):
        return os.path.join(self.work, name)


def run_program(d, env, name, *args):
    p = subprocess.run([env.loader(), os.path.join(env.bin, name), *args], env=d.vars, capture_output=True,
                       text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


def click(d, title, control):
    """Clicks a control of the window whose title starts with `title`, once it is there."""
    at = d.wait_for("control", title, control)
    if at:
        d.xdotool("mousemove", "--sync", str(at[0]), str(at[1]), "click", "1")
    return at is not None


def user_defaults(d):
    """The user's defaults file in the prefix, if there is one."""
    found = glob.glob(os.path.join(d.prefix, "drive_c", "users", "*", "AppData", "Roaming", "QXVAdd",
                                   "defaults.ini"))
    return found[0] if found else None


def filter_line(stderr):
    return next((line for line in stderr.splitlines() if line.startswith("filter: ")), "")


def edit(d, case, answer, toggle_average):
    """--edit-defaults: the Average box clicked if asked, OK, then the question answered (None: none
    expected). (exit code, stdout, stderr)."""
    tool = d.start_tool("--edit-defaults")
    shown = d.wait_for("client", FRAME, seconds=60)
    if not check(shown is not None, case, "the pages did not open"):
        return finish(tool, 1)
    if toggle_average:
        check(click(d, FRAME, AVERAGE_BOX), case, "no Average check box")
    check(click(d, FRAME, OK), case, "no OK button")
    if answer:
        check(click(d, QUESTION, answer), case, "no question after the pages closed")
    rc, stdout, stderr = finish(tool, 60)
    print(f"{case}: exit code {rc}; {' '.join((stdout + stderr).split())}", flush=True)
    return rc, stdout, stderr


def cases(env, d):
    deny = "qx_deny_settings_write.exe"
    # A prefix kept from an earlier run: the key writable, no defaults of the user's.
    rc, out = run_program(d, env, deny, "allow")
    check(rc == 0, "setup", f"the key's access cannot be set: {out}")
    old = user_defaults(d)
    if old:
        os.remove(old)

    case = "with write access"
    rc, stdout, stderr = edit(d, case, None, False)
    check(rc == 0 and "stored settings: " in stdout and user_defaults(d) is None, case,
          f"exit code {rc}: {stdout.strip()} {stderr.strip()}")

    rc, out = run_program(d, env, deny, "deny")
    if not check(rc == 0, "deny", f"the key cannot be made read-only: {out}"):
        return
    try:
        case = "not stored: said, and kept as the user's defaults"
        rc, stdout, stderr = edit(d, case, YES, True)
        check("the settings were not stored" in stderr and "administrator rights" in stderr, case,
              f"not said: {stderr.strip()}")
        ini = user_defaults(d)
        text = open(ini).read() if ini else ""
        check(rc == 0 and "your defaults, in " in stdout and "averaging on" in stdout and "Average=1" in text,
              case, f"exit code {rc}: {stdout.strip()} {stderr.strip()}; defaults.ini: {text!r}")

        case = "the user's defaults in the next runs"
        for args, words in [((), "averaging on"), (("--no-average",), "averaging off"),
                            (("--no-user-defaults",), "averaging off"), (("--defaults",), "averaging off")]:
            rc, stdout, stderr = finish(d.start_tool("--length", "4", "--null", *args), 120)
            applied = "your defaults: " in stderr
            check(rc == 0 and words in filter_line(stderr) and applied == (args in ((), ("--no-average",))),
                  f"{case} {' '.join(args)}", f"exit code {rc}: {stderr.strip()}")

        case = "the user's defaults broken"
        with open(ini, "w") as f:
            f.write("[QUOR Video Add Filter]\nFrames=3\n")
        rc, _, stderr = finish(d.start_tool("--length", "4", "--null"), 120)
        check(rc == 2 and "defaults.ini hold no complete" in stderr and "--no-user-defaults" in stderr, case,
              f"exit code {rc}: {stderr.strip()}")
        rc, _, stderr = finish(d.start_tool("--length", "4", "--null", "--no-user-defaults"), 120)
        check(rc == 0, f"{case}, left out", f"exit code {rc}: {stderr.strip()}")
        with open(ini, "w") as f:
            f.write(text)

        case = "not stored, declined"
        rc, stdout, stderr = edit(d, case, NO, True)
        check(rc == 1 and "the pages start from your defaults" in stderr and "nothing was stored" in stderr and
              "averaging off" in stderr, case, f"exit code {rc}: {stdout.strip()} {stderr.strip()}")
        check(open(ini).read() == text if ini else False, case, "the user's defaults changed")
    finally:
        run_program(d, env, deny, "allow")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: user_defaults_tests.py BUILD_DIR WORK_DIR")
    if not os.environ.get("DISPLAY"):
        sys.exit("these tests need a display: run them under xvfb-run")
    env = Build(sys.argv[1], sys.argv[2])
    d = Display(env)
    try:
        cases(env, d)
    finally:
        d.stop()
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
