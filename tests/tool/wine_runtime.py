"""The Wine runtime under the tool's tests: a prefix of a suite's own, and
telling the runtime's failure to start a program from the program's failure.

A suite that writes the registry (every run of the filter does) runs in a
copy of the build tree's prefix with a server of its own (scripts/wine-env.sh
makes the copy), so that suites run side by side. The runtime's own failures
are the lines in cmake/wine-start-failures.txt, printed where the program
printed nothing of its own, and the suite's server ending while a program ran:
a program whose server is stopped exits 0 (or 1 while starting) and prints
nothing more, like a program that passed or failed. Such a result is raised as
WineRuntimeFailure, never checked as the tool's. A server stopped under the
program is not retried: a retry does not undo it, and it can hit a program
half way through its work. A start that failed with the server up (start.exe
could not find the program, once in 20 rounds of the timing-sensitive suites
under full load, in a fresh prefix) ran nothing of the program: the tool
suites run that once more (tool_tests.Env.tool). A runtime line after the
program's own output ("wine client error:...: sendmsg: Socket operation on
non-socket", seen once in about 500 runs as the tool ended) is said beside
the result, which is checked as it is.
"""
import os
import re
import subprocess
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")
START_FAILURES = os.path.join(ROOT, "cmake", "wine-start-failures.txt")


class WineRuntimeFailure(Exception):
    """The Wine runtime, not the program, failed; the message carries the program's output."""


def _start_failure_patterns():
    with open(START_FAILURES) as f:
        lines = [line.rstrip("\n") for line in f]
    return [re.compile(line) for line in lines if line and not line.startswith("#")]


PATTERNS = _start_failure_patterns()


def start_failure(output):
    """The first line of a program's output in which the runtime says it could not start it, or None."""
    for line in (output or "").replace("\r", "").splitlines():
        if any(p.search(line) for p in PATTERNS):
            return line
    return None


def server_pid(prefix):
    """The process id of the server of the prefix, or None. The server works in a folder named after the prefix
    folder's device and inode, and in the prefix folder itself while it saves the registry; a server left from
    an earlier folder of the same name is not this one's."""
    try:
        here = os.stat(prefix)
    except OSError:
        return None
    folder = f"server-{here.st_dev:x}-{here.st_ino:x}"
    real = os.path.realpath(prefix)
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    # A `wineserver -k`, `-w` or `-p` run against the prefix works in the same folder for a moment: the
    # server is the oldest of them.
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if "wineserver" not in os.path.basename(os.readlink(f"/proc/{entry}/exe")):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            # Its folder read once: the server moves to the prefix folder and back while it saves the
            # registry.
            cwd = os.readlink(f"/proc/{entry}/cwd")
            if os.path.basename(cwd) == folder or cwd == real:
                with open(f"/proc/{entry}/stat") as f:
                    started = int(f.read().rsplit(")", 1)[1].split()[19])
                found.append((started, int(entry)))
        except (OSError, ValueError, IndexError):
            continue
    return min(found)[1] if found else None


class OwnPrefix:
    """A fresh copy of the prefix TEMPLATE at PATH with a server of its own, until stop()."""

    def __init__(self, template, path):
        self.path = path
        self.vars = dict(os.environ, WINEPREFIX=path, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"))
        self.vars.pop("DISPLAY", None)
        subprocess.run(["bash", "-c", 'source "$0" && qx_wine_clone "$1" "$2" && qx_wine_serve', WINE_ENV, template,
                        path], env=self.vars, check=True, stdin=subprocess.DEVNULL, timeout=120)
        self.server = server_pid(path)
        if self.server is None:
            raise WineRuntimeFailure(f"no Wine server runs for the prefix {path}")

    def server_alive(self, watch=0.0):
        """Whether the suite's server still runs, and does not end within watch seconds (a server that was
        stopped ends its programs first and then saves the registry: measured up to half a second)."""
        deadline = time.monotonic() + watch
        while self.server is not None and server_pid(self.path) == self.server:
            if time.monotonic() >= deadline:
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.vars, capture_output=True, timeout=60)
        self.server = None


def own_output(stdout, stderr):
    """Whether the program printed anything of its own, beside the runtime's lines."""
    lines = (stdout or "").replace("\r", "").splitlines() + (stderr or "").replace("\r", "").splitlines()
    return any(line.strip() and not any(p.search(line) for p in PATTERNS) for line in lines)


def check_result(own, program, rc, stdout, stderr, watch=0.0):
    """Raises WineRuntimeFailure when the runtime failed to run the program (own: the suite's OwnPrefix or None).

    A runtime line beside output of the program's own means that the program ran and the runtime failed
    around it (seen as a process ended): that is said, and the result goes to the checks as it is."""
    stdout, stderr = (s.decode(errors="replace") if isinstance(s, bytes) else s for s in (stdout, stderr))
    if own is not None and not own.server_alive(watch):
        reason = f"the server of {own.path} ended while {program} ran"
    else:
        reason = start_failure(stderr) or start_failure(stdout)
        if reason is None:
            return
        if own_output(stdout, stderr):
            print(f"note: {program} ran, and the Wine runtime failed around it: {reason}", flush=True)
            return
    raise WineRuntimeFailure(f"{program} (exit code {rc}): {reason}\n--- its standard output:\n{stdout or ''}"
                             f"\n--- its standard error:\n{stderr or ''}")
