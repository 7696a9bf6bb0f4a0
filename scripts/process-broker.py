#!/usr/bin/env python3
"""Starts Unix programs (ffmpeg, ffprobe) for qxvadd-run while it runs under Wine.

    process-broker.py [--after FD] WINE PROGRAM.exe -- [PROGRAM ARGUMENTS...]

--after FD: the program starts once the pipe FD ends (the wrapper's start of
the Wine services, which goes on while this broker starts).

A Windows program under Wine cannot read a Unix child's standard output
through a Windows pipe, but it can open a FIFO by its Z: path. So this broker
runs the program with --process-broker Z:\\...\\FOLDER and serves its requests
there: requests as JSON lines in FOLDER/requests, one answer line each in
FOLDER/replies. A child's standard input or output is a FIFO FOLDER/ID.in or
FOLDER/ID.out with a 1 MiB buffer (the Linux default of 64 KiB halves the
frame rate at 1080p).

Signals: SIGINT, SIGTERM and SIGHUP to the broker reach the program as one
byte in FOLDER/interrupt, which it takes as Ctrl+C, so the run ends as it does
on Ctrl+C: a valid output with the frames so far. (Wine turns SIGINT into
Ctrl+C for 32-bit programs only.) The program itself ignores SIGTERM and
SIGHUP, and the children run in sessions of their own, so that a closing
terminal or a signal to the whole group goes through this path only. The
handlers are in place before anything starts, and a child that is stopped
(suspended, so it never reads again) is ended 10 s after an interrupt, so
that the run still ends.

Output: where the caller reads the program's standard output or error from a
pipe, the program writes into a pipe of the broker's, which hands it on until
the program ends. Processes the program starts under Wine (its desktop
process, services) inherit that pipe, not the caller's: they outlive the
program by seconds, and the caller would see the end only when they exit.
"""
import array
import fcntl
import json
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import time

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
PIPE_BYTES = 1 << 20
WAIT_LIMIT = 1.0  # seconds one wait request may take
STALL_GRACE = 10.0  # seconds after an interrupt before a stopped child is ended
TOOL_GRACE = 30.0  # seconds a run of the program has to end before it is killed
# ffmpeg writes its output 32 KiB at a time, and each read that finds a pipe
# nearly empty costs a Windows program under Wine a round trip through the
# wine server: at 1080p the frames came at half the rate. So a child's output
# reaches the program through a relay that hands on at least this much at a
# time (or what there is, after a short wait), moving pages, not copying.
RELAY_LOW_WATER = 512 * 1024
RELAY_WAIT = 0.0002  # seconds, up to ten times


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Broker:
    def __init__(self, folder, command):
        self.folder = folder
        self.command = command  # the Wine loader and the program, as this broker runs it
        self.children = {}
        self.lock = threading.Lock()

    def answer(self, request):
        op = request.get("op")
        if op == "which":
            name = request.get("name", "")
            path = shutil.which(name) if "/" not in name else (name if os.access(name, os.X_OK) and
                                                               os.path.isfile(name) else None)
            return f"ok {os.path.abspath(path)}" if path else "none"
        if op == "start":
            return self.start(request)
        child = self.children.get(request.get("id"))
        if child is None:
            return "error no such child"
        if op == "opened":
            self.release(child)
            return "ok"
        if op == "wait":
            try:
                code = child["process"].wait(min(request.get("ms", 0) / 1000.0, WAIT_LIMIT))
            except subprocess.TimeoutExpired:
                return "running"
            return f"exit {code if code >= 0 else 128 - code}"
        if op == "kill":
            if child["process"].poll() is None:
                end(child)
            self.release(child)
            return "ok"
        if op == "forget":
            self.release(child)
            del self.children[request["id"]]
            return "ok"
        return "error unknown request"

    def fifo(self, child_id, suffix):
        path = os.path.join(self.folder, f"{child_id}.{suffix}")
        os.mkfifo(path, 0o600)
        # Held open for reading and writing until the program has opened its
        # end: opening never waits, and neither side sees an early end.
        hold = os.open(path, os.O_RDWR)
        try:
            fcntl.fcntl(hold, F_SETPIPE_SZ, PIPE_BYTES)
        except OSError:
            pass  # a smaller buffer only costs speed
        return path, hold

    def start(self, request):
        child_id = str(request["id"])
        opened, holds = [], []
        try:
            stdin = subprocess.DEVNULL
            if request.get("stdin") == "pipe":
                path, hold = self.fifo(child_id, "in")
                holds.append(hold)
                stdin = os.open(path, os.O_RDONLY)
                opened.append(stdin)
            stdout = subprocess.DEVNULL
            relay = None
            kind = request.get("stdout")
            if kind == "pipe":
                path, hold = self.fifo(child_id, "out")
                holds.append(hold)
                relay_out = os.open(path, os.O_WRONLY)
                relay_in, stdout = os.pipe()
                opened.append(stdout)
                try:
                    fcntl.fcntl(stdout, F_SETPIPE_SZ, PIPE_BYTES)
                except OSError:
                    pass
                relay = (relay_in, relay_out)
            elif kind == "inherit":
                stdout = sys.stdout.fileno()
            elif kind == "file":
                stdout = os.open(request["stdout_file"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                opened.append(stdout)
            stderr = subprocess.DEVNULL
            if request.get("stderr"):
                stderr = os.open(request["stderr"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                opened.append(stderr)
            # Another run of the program (one file of a set) gets a broker of
            # its own: its children, FIFOs and interrupt are its own.
            program = ([sys.executable, os.path.abspath(__file__), *self.command, "--"] if request.get("tool")
                       else [request["program"]])
            process = subprocess.Popen([*program, *request.get("args", [])], stdin=stdin,
                                       stdout=stdout, stderr=stderr, start_new_session=True)
        except (OSError, KeyError, subprocess.SubprocessError) as error:
            for fd in holds:
                os.close(fd)
            if relay:
                os.close(relay[0])
                os.close(relay[1])
            return f"error {error}"
        finally:
            for fd in opened:
                os.close(fd)
        if relay:
            threading.Thread(target=relay_output, args=relay, daemon=True).start()
        self.children[child_id] = {"process": process, "holds": holds, "tool": bool(request.get("tool"))}
        return "ok"

    @staticmethod
    def release(child):
        for fd in child["holds"]:
            os.close(fd)
        child["holds"] = []

    def serve(self, requests, replies):
        buffered = b""
        while True:
            data = os.read(requests, 65536)
            if not data:
                return
            buffered += data
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                try:
                    with self.lock:
                        reply = self.answer(json.loads(line))
                except (ValueError, TypeError) as error:
                    reply = f"error {error}"
                reply = reply.replace("\n", " ") + "\n"
                os.write(replies, reply.encode("utf-8", "replace"))

    def end_children(self):
        with self.lock:
            self.end_children_locked()

    def end_stopped_children(self):
        with self.lock:
            for child in self.children.values():
                if child["process"].poll() is None and process_stopped(child["process"].pid):
                    child["process"].kill()

    def end_children_locked(self):
        for child in self.children.values():
            self.release(child)
            if child["process"].poll() is None:
                end(child)
            try:
                child["process"].wait(TOOL_GRACE if child["tool"] else None)
            except subprocess.TimeoutExpired:
                child["process"].kill()
                child["process"].wait()


def end(child):
    """Ends a child: a run of the program as Ctrl+C does (its broker passes
    SIGTERM on), so that it leaves its output in order; anything else at once."""
    if child["tool"]:
        child["process"].terminate()
    else:
        child["process"].kill()


def process_stopped(pid):
    """The process is stopped (by SIGSTOP or a terminal's job control)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("T", "t")
    except (OSError, IndexError):
        return False


def relay_output(source, target):
    """Moves a child's output from its pipe into the program's FIFO in large
    pieces, until the child's end (or the program's)."""
    available = array.array("i", [0])
    try:
        while True:
            select.select([source], [], [])
            fcntl.ioctl(source, termios.FIONREAD, available)
            if available[0] == 0:
                return  # readable and empty: the child has closed its end
            for _ in range(10):
                if available[0] >= RELAY_LOW_WATER:
                    break
                time.sleep(RELAY_WAIT)
                fcntl.ioctl(source, termios.FIONREAD, available)
            left = available[0]
            while left > 0:
                if hasattr(os, "splice"):
                    moved = os.splice(source, target, left)
                else:
                    data = os.read(source, left)
                    moved = len(data)
                    view = memoryview(data)
                    while view:
                        view = view[os.write(target, view):]
                if moved == 0:
                    return
                left -= moved
    except OSError:
        pass  # the program stopped reading: the child sees its pipe broken
    finally:
        os.close(source)
        os.close(target)


class OutputRelay:
    """The program's standard output or error, when the caller's is a pipe or socket: written into a pipe of
    the broker's and handed on as it comes, until the program has ended and the pipe holds nothing more (other
    processes hold its writing end, so it never ends by itself)."""

    def __init__(self, target):
        self.target = target
        self.source, self.sink = os.pipe()
        os.set_blocking(self.source, False)
        self.stop_read, self.stop_write = os.pipe()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        stopping = False
        try:
            while True:
                if not stopping:
                    ready, _, _ = select.select([self.source, self.stop_read], [], [])
                    stopping = self.stop_read in ready
                try:
                    data = os.read(self.source, 1 << 20)
                except BlockingIOError:
                    if stopping:
                        return
                    continue
                if not data:
                    return
                view = memoryview(data)
                while view:
                    view = view[os.write(self.target, view):]
        except OSError:
            pass  # the caller stopped reading: the program's next write fails, as it would without the relay
        finally:
            os.close(self.source)

    def finish(self):
        """After the program's end: hands on what is left, then lets go."""
        os.write(self.stop_write, b"!")
        self.thread.join()
        os.close(self.stop_read)
        os.close(self.stop_write)


def relayed_outputs():
    """The program's standard output and error: (stdout, stderr, relays). A terminal or a file is given as it
    is; nothing waits for its end."""
    def pipe_like(fd):
        try:
            mode = os.fstat(fd).st_mode
        except OSError:
            return None
        return os.fstat(fd) if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) else None

    out, err = pipe_like(1), pipe_like(2)
    relays, ends = [], [None, None]
    if out:
        relays.append(OutputRelay(1))
        ends[0] = relays[-1].sink
    if err and out and (err.st_dev, err.st_ino) == (out.st_dev, out.st_ino):
        ends[1] = ends[0]  # one pipe for both (2>&1): the lines keep their order
    elif err:
        relays.append(OutputRelay(2))
        ends[1] = relays[-1].sink
    return ends[0], ends[1], relays


def main():
    # Before anything is started: a signal that comes while the program is
    # being set up reaches it once it listens, and never leaves it running
    # without the broker.
    interrupted = {"at": None, "fifo": None}

    def forward(signum, frame):
        interrupted["at"] = interrupted["at"] or time.monotonic()
        if interrupted["fifo"] is not None:
            os.write(interrupted["fifo"], b"!")

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, forward)

    args = sys.argv[1:]
    after = None
    if args[:1] == ["--after"] and len(args) > 1:
        after, args = int(args[1]), args[2:]
    if "--" not in args:
        sys.exit("usage: process-broker.py [--after FD] WINE PROGRAM.exe -- [PROGRAM ARGUMENTS...]")
    split = args.index("--")
    command, program_args = args[:split], args[split + 1:]

    folder = tempfile.mkdtemp(prefix="qxvadd-")
    broker = Broker(folder, command)
    requests_path = os.path.join(folder, "requests")
    replies_path = os.path.join(folder, "replies")
    os.mkfifo(requests_path, 0o600)
    os.mkfifo(replies_path, 0o600)
    interrupt_path = os.path.join(folder, "interrupt")
    os.mkfifo(interrupt_path, 0o600)
    requests = os.open(requests_path, os.O_RDWR)
    replies = os.open(replies_path, os.O_RDWR)
    interrupt = os.open(interrupt_path, os.O_RDWR)
    # The FIFO keeps the byte until the program opens it.
    interrupted["fifo"] = interrupt
    if interrupted["at"] is not None:
        os.write(interrupt, b"!")

    def quiet_signals():
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)

    relays = []
    try:
        if after is not None:
            while True:
                try:
                    if not os.read(after, 4096):
                        break
                except InterruptedError:
                    continue
            os.close(after)
        stdout, stderr, relays = relayed_outputs()
        program = subprocess.Popen([*command, "--process-broker", windows_path(folder), *program_args],
                                   preexec_fn=quiet_signals, stdout=stdout, stderr=stderr)
        for relay in relays:
            os.close(relay.sink)
        threading.Thread(target=broker.serve, args=(requests, replies), daemon=True).start()
        while True:
            try:
                code = program.wait(timeout=1)
                break
            except subprocess.TimeoutExpired:
                # A stopped child (an encoder someone suspended) never reads
                # again: once the run has had time to end, it is ended, so
                # that the program's write into it fails and the run returns.
                if interrupted["at"] is not None and time.monotonic() - interrupted["at"] > STALL_GRACE:
                    broker.end_stopped_children()
            except InterruptedError:
                continue
    finally:
        broker.end_children()
        for relay in relays:
            relay.finish()
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(code if code >= 0 else 128 - code)

if __name__ == "__main__":
    main()
