"""What the GUI tests share, on Linux (tests/gui/wizard_windows_test.py) and under wine
(tests/windows/wizard_wine_test.py): a private X server, the simulated tracker, every child ended on every path,
waits on a condition, and one named test run with its PASS or FAIL line. How each finds, drives and photographs
its windows (xdotool on Linux, window-probe.exe in wine's desktop) is its own.
"""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class Failure(Exception):
    pass


class XSession:
    """One test's Xvfb, qk950-sim and program under test, with a temporary folder that goes with them."""

    def __init__(self, name, sim_args, sim_build, shots, log_names):
        self.name = name
        self.sim_build = sim_build  # the Linux build, whose qk950-sim plays the tracker
        self.shots = shots
        os.makedirs(self.shots, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="qk950-gui-")
        self.logs = {n: open(os.path.join(self.tmp, n + ".log"), "w+") for n in ("Xvfb", *log_names)}
        self.link = os.path.join(self.tmp, "tracker")
        self.summary_path = os.path.join(self.tmp, "summary.json")
        self.sim_args = sim_args
        self.children = []
        self.seen = set()  # the windows a test has met, so that a wait finds the next one
        self.display = None
        self.tool = None
        self.sim = None

    def _spawn(self, args, **kw):
        child = subprocess.Popen(args, stdin=subprocess.DEVNULL, **kw)
        self.children.append(child)
        return child

    def start_xvfb(self):
        # -displayfd lets the server pick a free display, so parallel runs never collide. -noreset: without it
        # the server resets whenever its last client leaves (each xdotool call can be that), and a client that
        # connects during the reset loses its connection; GTK then aborts.
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.logs["Xvfb"])
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def start_sim(self):
        self.sim = self._spawn([os.path.join(self.sim_build, "qk950-sim"), "--link", self.link,
                                "--summary", self.summary_path] + self.sim_args, stdout=subprocess.DEVNULL)
        self._until(lambda: os.path.exists(self.link), 5, "the simulator's link did not appear")

    def stop_sim(self):
        """Ends the simulator with SIGTERM, which makes it write its summary, and returns the summary."""
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(timeout=10)
        with open(self.summary_path, encoding="utf-8") as f:
            return json.load(f)

    def _until(self, condition, seconds, message):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        raise Failure(message)

    def expect_exit(self, status, seconds, what):
        """The program under test ends within `seconds` after `what`, with `status`."""
        try:
            ended = self.tool.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what} did not end the program within {seconds} s")
        if ended != status:
            raise Failure(f"{what} ended the program with status {ended}, expected {status}")

    def log_tails(self):
        """The last lines each child wrote to its error output, for the failure report."""
        text = ""
        for name, log in self.logs.items():
            log.seek(0)
            lines = [line for line in log.read().splitlines() if line.strip()]
            text += f"--- {name} (last lines)\n" + "\n".join(lines[-15:]) + "\n"
        return text

    def close(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        for log in self.logs.values():
            log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def run_test(tests, session_class):
    """Runs the test named on the command line: tests maps a name to (function of a session, simulator
    arguments)."""
    if len(sys.argv) != 2 or sys.argv[1] not in tests:
        print(f"usage: {sys.argv[0]} {'|'.join(tests)}", file=sys.stderr)
        return 2
    run, sim_args = tests[sys.argv[1]]
    started = time.monotonic()
    session = None
    try:
        session = session_class(sys.argv[1], sim_args)
        run(session)
    except (Failure, subprocess.TimeoutExpired, subprocess.CalledProcessError, KeyError, ValueError) as e:
        print(f"FAIL {sys.argv[1]}: {e}", file=sys.stderr)
        if session:
            print(session.log_tails(), file=sys.stderr)
        return 1
    finally:
        if session:
            session.close()
    print(f"PASS {sys.argv[1]} in {time.monotonic() - started:.1f} s; screenshots in {session.shots}")
    return 0
