#!/usr/bin/env python3
"""End-to-end runs of the built qk950-tool (terminal front end) against qk950-sim on a pseudo-terminal, in real time.

Each scenario starts the simulated tracker, runs one upgrade mode through the tool, and checks the exit status, the
texts shown, what reached the tracker (its summary) and the settings profile.

    console_runs.py --build BUILD_DIR SCENARIO
"""
import argparse
import fcntl
import hashlib
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata

FINISH_FIRMWARE = "Прошивка загружена успешно!"
UPLOAD_NAME = "Загрузка прошивки"
PAGE_NAMES = [UPLOAD_NAME, "Сохранение настроек", "Запуск загрузчика", "Перезапуск трекера", "Поиск трекера",
              "Восстановление настроек"]
FINISH_SETTINGS = "Настройки восстановлены успешно!"
PROFILE_LINES = [
    "FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n",
    "FRS,FennicTekQK-715,0,1,B2=10,C3=0*QQ!\r\n",
    "FRS,FennicTekQK-715,2,2,D4=1*QQ!\r\n",
]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Run:
    """One tracker and one tool run in a private folder; everything is cleaned up on every path."""

    def __init__(self, build):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="qk950-e2e-")
        self.link = os.path.join(self.dir, "tty")
        self.summary_path = os.path.join(self.dir, "summary.json")
        self.state = os.path.join(self.dir, "state")
        self.sim = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_sim()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_sim(self, *options):
        args = [os.path.join(self.build, "qk950-sim"), "--link", self.link, "--summary", self.summary_path]
        self.sim = subprocess.Popen(args + list(options), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link):
            if self.sim.poll() is not None:
                raise Failure("qk950-sim ended at start: " + self.sim.stderr.read().decode())
            check(time.monotonic() < deadline, "qk950-sim made no port")
            time.sleep(0.02)

    def stop_sim(self):
        if self.sim is not None and self.sim.poll() is None:
            self.sim.send_signal(signal.SIGTERM)
            try:
                self.sim.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()

    def summary(self):
        self.stop_sim()
        with open(self.summary_path, encoding="utf-8") as f:
            return json.load(f)

    def profile_path(self):
        return os.path.join(self.state, "qk950-tool", "back.pro")

    def write_profile(self, lines):
        os.makedirs(os.path.dirname(self.profile_path()), mode=0o700, exist_ok=True)
        with open(self.profile_path(), "wb") as f:
            f.write(b"\xff\xfe" + "".join(lines).encode("utf-16-le"))

    def read_profile(self):
        with open(self.profile_path(), "rb") as f:
            data = f.read()
        check(data[:2] == b"\xff\xfe", "the profile has no byte-order mark")
        text = data[2:].decode("utf-16-le")
        check(text.endswith("\r\n"), "the profile's last line has no CR LF")
        return [line + "\r\n" for line in text.split("\r\n")[:-1]]

    def image(self, size):
        path = os.path.join(self.dir, "Firmware Image.DFU")
        with open(path, "wb") as f:
            # Random bytes after a first zero byte, which no kind of file the tool refuses as no firmware
            # begins with (two random bytes would be "MZ" once in 65536 runs).
            f.write(b"\0" + os.urandom(size - 1))
        return path

    def args(self, mode, firmware=None, *extra, port=None):
        args = [os.path.join(self.build, "qk950-tool"), "--port", port or self.link, "--mode", mode]
        if firmware:
            args += ["--firmware", firmware]
        return args + list(extra)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_MESSAGES", "LANG")}
        env.update(XDG_STATE_HOME=self.state, LC_ALL="C.UTF-8")
        env.update(extra)
        return env

    def long_link(self, length):
        """A second name for the tracker's port, `length` characters long, like /dev/serial/by-id/ names."""
        folder = os.path.join(self.dir, "by-id")
        os.makedirs(folder, exist_ok=True)
        stem = os.path.join(folder, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")
        if len(stem) >= length:  # a deep temporary folder: a shorter name of the same length
            stem = os.path.join(folder, "u")
        check(len(stem) < length, f"the folder alone is {len(stem)} characters")
        path = stem + "x" * (length - len(stem))
        os.symlink(self.link, path)
        return path

    def tool(self, mode, firmware=None, timeout=120, locale="C.UTF-8", extra=(), interrupt_when=None, env=None,
             port=None, interrupt_signal=signal.SIGINT, act_when=None, act=None):
        """Runs the tool with its output piped, in `locale` unless `env` is given. `interrupt_when(stdout so
        far)` true: Ctrl-C (SIGINT, or `interrupt_signal`) once. `act_when(stdout so far)` true: `act()` once."""
        started = time.monotonic()
        proc = subprocess.Popen(self.args(mode, firmware, *extra, port=port), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env or self.env(LC_ALL=locale, LANG=locale))
        out, err = b"", b""
        interrupted = False
        streams = {proc.stdout.fileno(): "out", proc.stderr.fileno(): "err"}
        while streams:
            check(time.monotonic() - started < timeout, "the tool did not end in time")
            ready, _, _ = select.select(list(streams), [], [], 0.1)
            for fd in ready:
                data = os.read(fd, 65536)
                if not data:
                    del streams[fd]
                elif streams[fd] == "out":
                    out += data
                else:
                    err += data
            if interrupt_when and not interrupted and interrupt_when(out.decode("utf-8", "replace")):
                proc.send_signal(interrupt_signal)
                interrupted = True
            if act_when and act_when(out.decode("utf-8", "replace")):
                act()
                act_when = None
        code = proc.wait(timeout=timeout)
        self.elapsed = time.monotonic() - started
        self.out = out.decode("utf-8", "replace")
        self.err = err.decode("utf-8", "replace")
        return code

    def tool_on_terminal(self, mode, firmware, columns, resize_when=None, resize_to=None):
        """Runs the tool on a pseudo-terminal `columns` wide; returns the exit status and every byte written
        to it, with the offset at which the terminal was resized."""
        pid, fd = pty.fork()
        if pid == 0:
            env = self.env()
            os.execve(self.args(mode, firmware)[0], self.args(mode, firmware), env)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        out, resized_at = b"", None
        started = time.monotonic()
        while True:
            check(time.monotonic() - started < 120, "the tool did not end in time")
            ready, _, _ = select.select([fd], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:  # the tool closed its terminal
                break
            if not data:
                break
            out += data
            if resize_when and resized_at is None and resize_when(out.decode("utf-8", "replace")):
                fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, resize_to, 0, 0))
                resized_at = len(out)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.elapsed = time.monotonic() - started
        return os.waitstatus_to_exitcode(status), out, resized_at

    def start_tool(self, mode, firmware=None, extra=()):
        """The tool in the background, for runs side by side; finish() collects it."""
        return subprocess.Popen(self.args(mode, firmware, *extra), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env())

    def finish(self, process, timeout=120):
        out, err = process.communicate(timeout=timeout)
        self.out = out.decode("utf-8", "replace")
        self.err = err.decode("utf-8", "replace")
        return process.returncode

    def expect_exit(self, code, wanted):
        check(code == wanted, f"exit status {code}, wanted {wanted}\n--- stdout\n{self.out}\n--- stderr\n{self.err}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_image(summary, path):
    check(len(summary["images"]) == 1, f"{len(summary['images'])} images received")
    image = summary["images"][0]
    check(image["complete"], "the transfer did not complete")
    check(image["size"] == os.path.getsize(path), f"image of {image['size']} bytes")
    check(image["sha256"] == sha256(path), "the image arrived changed")
    # The header carries the full path in lower case with forward slashes.
    check(image["headerPath"] == path.lower(), "header path " + image["headerPath"])


def check_paced(times_ms):
    gaps = [b - a for a, b in zip(times_ms, times_ms[1:])]
    check(all(950 <= g <= 1500 for g in gaps), f"restore lines not one per second: {gaps}")


def mode0(build):
    """Restart, backup, bootloader entry, upload, restart, restore: the listing comes back to the tracker."""
    with Run(build) as run:
        run.start_sim("--settings", "5")
        firmware = run.image(70_000)
        run.expect_exit(run.tool("keep-settings", firmware), 0)
        check(FINISH_FIRMWARE in run.out, "no finish text")
        check(run.profile_path() in run.out, "the profile's place is not shown")
        summary = run.summary()
        check_image(summary, firmware)
        profile = run.read_profile()
        check(len(profile) == 7, f"profile of {len(profile)} lines")  # first report, 5 settings, end report
        check([line + "\r\n" for line in summary["restoreLines"]] == profile, "the tracker got other lines")
        check_paced(summary["restoreLineTimesMs"])
        # The first restart key reaches the application firmware, which ignores it; the second restarts the
        # bootloader into the new firmware.
        check(summary["restarts"] == 1 and summary["bootloaderEntries"] == 1, "restarts/entries " + str(summary))
        check(summary["commands"][:3] == ["FRS,FennicTekQK-715,3,0,OO=20*0C!", "FRC,FennicTekQK-715,L0*5C!",
                                          "FRC,FennicTekQK-715,LM*QQ!"], "commands " + str(summary["commands"]))


def mode1(build, start, *extra):
    with Run(build) as run:
        run.start_sim("--start", start, *extra)
        firmware = run.image(300 * 1024 + 5)
        run.expect_exit(run.tool("firmware-only", firmware), 0)
        check(FINISH_FIRMWARE in run.out, "no finish text")
        summary = run.summary()
        check_image(summary, firmware)
        check(summary["images"][0]["mode"] == start, "mode " + summary["images"][0]["mode"])
        check(summary["listings"] == 0 and not summary["restoreLines"], "mode 1 touched the settings")
        check(not os.path.exists(run.profile_path()), "mode 1 wrote a profile")


def mode2(build):
    with Run(build) as run:
        run.start_sim()
        run.write_profile(PROFILE_LINES)
        run.expect_exit(run.tool("restore-settings"), 0)
        check(FINISH_SETTINGS in run.out, "no finish text")
        summary = run.summary()
        check([line + "\r\n" for line in summary["restoreLines"]] == PROFILE_LINES, "restore lines differ")
        check_paced(summary["restoreLineTimesMs"])
        check(not summary["images"], "mode 2 sent firmware")
        check(run.read_profile() == PROFILE_LINES, "the profile changed")


def mode2_without_profile(build):
    """No profile, or a file that is no profile: refused before the restart page touches the tracker."""
    with Run(build) as run:
        run.start_sim()
        run.expect_exit(run.tool("restore-settings"), 2)
        check(run.profile_path() in run.err and "keep-settings" in run.err, "stderr: " + run.err)
        run.write_profile(["shopping list\r\n"])
        run.expect_exit(run.tool("restore-settings"), 2)
        check("строка 1 профиля настроек" in run.err, "stderr: " + run.err)
        # A link named with --profile is refused as the restore would refuse it, and the refusal does not
        # advise the same command again.
        run.write_profile(PROFILE_LINES)
        link = os.path.join(run.dir, "link.pro")
        os.symlink(run.profile_path(), link)
        run.expect_exit(run.tool("restore-settings", extra=["--profile", link]), 2)
        check("символическая ссылка" in run.err and "restore-settings" not in run.err and "--profile" not in run.out,
              "stderr: " + run.err + "\nstdout: " + run.out)
        check(FINISH_SETTINGS not in run.out, "finish text after a refusal")
        summary = run.summary()
        check(summary["restarts"] == 0 and not summary["commands"], "the tracker was touched: " + str(summary))


def bootloader_never_answers(build):
    with Run(build) as run:
        run.start_sim("--boot-answer", "never")
        firmware = run.image(4096)
        run.expect_exit(run.tool("firmware-only", firmware), 1)
        check("Error!!: Timeout!!" in run.err, "stderr: " + run.err)
        check(40 <= run.elapsed <= 50, f"gave up after {run.elapsed:.1f} s")
        # The silence is told as it goes, with the tries counted: at 5 s, then every 10 s.
        notes = [line for line in run.out.splitlines() if "Ответа пока нет" in line]
        check(len(notes) == 4 and "попыток:" in notes[-1] and "провод ACC" in notes[0], "silence notes:\n" + run.out)
        check("ошибка на шаге «Запуск загрузчика»" in run.out and "ту же команду" in run.out, "summary:\n" + run.out)
        summary = run.summary()
        check(not summary["images"], "an image arrived")
        check(summary["commands"].count("FRC,FennicTekQK-715,LM*QQ!") == 1, "bootloader command " + str(summary))


def receiver_naks_every_block(build):
    with Run(build) as run:
        run.start_sim("--nak-block", "1", "--nak-times", "-1")
        firmware = run.image(5000)
        run.expect_exit(run.tool("firmware-only", firmware), 1)
        check("Error!!: Couldn't write flash!!" in run.err, "stderr: " + run.err)
        check(FINISH_FIRMWARE not in run.out, "finish text after a failure")
        check("ждёт в своём загрузчике" in run.out and "--mode firmware-only" in run.out, "summary:\n" + run.out)
        summary = run.summary()
        check(not any(i["complete"] for i in summary["images"]), "an image completed")


def no_listing_keeps_previous_profile(build):
    """A tracker that never lists its settings: after the 120 s limit the step fails and the old profile stays."""
    with Run(build) as run:
        run.start_sim("--silent")
        run.write_profile(PROFILE_LINES)
        with open(run.profile_path(), "rb") as f:
            before = f.read()
        firmware = run.image(2048)
        run.expect_exit(run.tool("keep-settings", firmware, timeout=200), 1)
        check("Error!!: Timeout!!" in run.err, "stderr: " + run.err)
        check(120 <= run.elapsed <= 135, f"gave up after {run.elapsed:.1f} s")
        check("ошибка на шаге «Сохранение настроек»" in run.out and "Трекер не изменён" in run.out,
              "summary:\n" + run.out)
        with open(run.profile_path(), "rb") as f:
            check(f.read() == before, "the previous profile changed")
        summary = run.summary()
        check(not summary["images"], "firmware was sent without a settings backup")


def header_path(path):
    """The header block's path: each UTF-16 unit's low byte, A-Z lowered, '\\' turned '/', '_' for a character
    whose low byte is 0 (最 U+6700); bytes that are not UTF-8 travel as themselves."""
    text = os.fsdecode(path) if isinstance(path, bytes) else path
    units = text.encode("utf-16-le", "surrogatepass")
    out = []
    for i in range(0, len(units), 2):
        b, high = units[i], units[i + 1]
        out.append(b + 32 if high == 0 and 65 <= b <= 90 else 47 if high == 0 and b == 92
                   else 95 if b == 0 else b)
    return bytes(out).decode("latin-1")


def paths_any_bytes(build):
    """Paths that the locale cannot spell reach every open unchanged: bytes that are not UTF-8 under a UTF-8
    locale, and Cyrillic under the C locale, in the firmware's and in the port's path."""
    cases = [("C.UTF-8", b"\xcf\xf0\xe8\xe2\xe5\xf2 1251"), ("C", "прошивка ✓".encode())]
    for locale, folder in cases:
        with Run(build) as run:
            place = os.path.join(os.fsencode(run.dir), folder)
            os.mkdir(place)
            run.link = os.fsdecode(os.path.join(place, b"tty"))
            run.start_sim()
            firmware = os.path.join(place, b"Image \xff.DFU")
            with open(firmware, "wb") as f:
                f.write(b"\0" + os.urandom(19_999))
            run.expect_exit(run.tool("firmware-only", os.fsdecode(firmware), locale=locale), 0)
            summary = run.summary()
            image = summary["images"][0]
            check(image["complete"] and image["sha256"] == sha256(firmware), f"{locale}: image " + str(image))
            check(image["headerPath"] == header_path(firmware),
                  f"{locale}: header path {image['headerPath']!r}, wanted {header_path(firmware)!r}")


def refused_before_the_tracker_is_touched(build):
    """Images the sender would refuse are refused up front: exit 2 with the reason, and the tracker sees nothing."""
    with Run(build) as run:
        run.start_sim()
        empty = os.path.join(run.dir, "empty.dfu")
        open(empty, "wb").close()
        deep = run.dir
        for _ in range(5):
            deep = os.path.join(deep, "d" * 200)
        os.makedirs(deep)
        long_path = os.path.join(deep, "image.dfu")
        with open(long_path, "wb") as f:
            f.write(b"firmware")
        cases = [(empty, "пуст (0 байт)"), (long_path, "слишком длинный для заголовочного блока"),
                 (os.path.join(run.dir, "missing.dfu"), "нет: проверьте путь")]
        for firmware, reason in cases:
            for mode in ("keep-settings", "firmware-only"):
                run.expect_exit(run.tool(mode, firmware), 2)
                check(reason in run.err, f"{mode} {firmware}: stderr " + run.err)
        summary = run.summary()
        check(not summary["commands"] and not summary["images"] and summary["keyOnes"] == 0
              and summary["restarts"] == 0, "the tracker was touched: " + str(summary))
def long_port_path(build):
    """A stable by-id name of 120 characters: the up-front check, the device line and the transfer take it."""
    with Run(build) as run:
        run.start_sim()
        firmware = run.image(20_000)
        run.expect_exit(run.tool("firmware-only", firmware, port=run.long_link(120)), 0)
        check_image(run.summary(), firmware)


def second_run_is_refused(build):
    """A second run on the same port, by another name, is refused at once and told which run holds it; the
    first run goes on undisturbed, gaps between steps included."""
    with Run(build) as run:
        run.start_sim("--bootloader-delay", "1500", "--restart-delay", "1500")
        firmware = run.image(30_000)
        first = subprocess.Popen(run.args("firmware-only", firmware), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run.env())
        try:
            time.sleep(1.0)
            for _ in range(3):
                code = run.tool("restore-settings", port=run.long_link(90 + _), timeout=10)
                run.expect_exit(code, 2)
                check(run.elapsed < 3, f"the refusal took {run.elapsed:.1f} s")
                check(f"process {first.pid}" in run.err, "the holder is not named: " + run.err)
                time.sleep(1.2)
            out, err = first.communicate(timeout=120)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
        check(first.returncode == 0, f"the first run ended {first.returncode}: {err.decode()}")
        summary = run.summary()
        check_image(summary, firmware)
        check(not summary["restoreLines"], "the second run reached the tracker")


def closed_output(build):
    """qk950-tool ... | head: the reader goes away early; the run still ends with the image delivered."""
    with Run(build) as run:
        run.start_sim("--baud", "115200")
        firmware = run.image(60_000)
        tool = subprocess.Popen(run.args("firmware-only", firmware), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run.env())
        tool.stdout.read(100)
        tool.stdout.close()
        try:
            err = tool.stderr.read()
            code = tool.wait(timeout=120)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        check(code == 0, f"exit status {code} (-13 is SIGPIPE): {err.decode()}")
        check_image(run.summary(), firmware)


def refused_inputs(build):
    """Special files and ports that are not serial lines: refused at once with a clear message, nothing hangs,
    the tracker is never touched."""
    with Run(build) as run:
        run.start_sim()
        fifo = os.path.join(run.dir, "fifo")
        os.mkfifo(fifo)
        firmware = run.image(2048)
        cases = [
            ("firmware FIFO", dict(mode="firmware-only", firmware=fifo), 2, "не обычный файл"),
            ("language FIFO", dict(mode="firmware-only", firmware=firmware, extra=["--language", fifo]), 2,
             "канал (FIFO)"),
            ("ptmx", dict(mode="restore-settings", port="/dev/ptmx"), 2, "мультиплексор"),
            ("bare ptmx", dict(mode="restore-settings", port="ptmx"), 2, "мультиплексор"),
            ("/dev/tty", dict(mode="restore-settings", port="/dev/tty"), 2, "не последовательная линия"),
        ]
        for name, args, wanted, text in cases:
            code = run.tool(timeout=15, **args)
            check(code == wanted, f"{name}: exit status {code}, wanted {wanted}: {run.err}")
            check(text in run.err, f"{name}: {run.err}")
        # A FIFO planted as the profile: refused at once instead of waiting.
        os.makedirs(os.path.dirname(run.profile_path()), mode=0o700, exist_ok=True)
        os.mkfifo(run.profile_path())
        run.expect_exit(run.tool("restore-settings", timeout=30), 2)
        check(run.profile_path() in run.err, "profile FIFO: " + run.err)
        summary = run.summary()
        check(not summary["restoreLines"] and not summary["images"], "the tracker was touched")


class TerminalRun:
    """The tool on a pseudo-terminal, as a technician runs it: its output is read as it comes (a full
    terminal would stall it), and keys and Ctrl-C can be sent."""

    def __init__(self, run, args):
        import pty
        import threading
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=run.env(),
                                     start_new_session=True)
        os.close(slave)
        self.text = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.text += data

    def output(self):
        with self.lock:
            return self.text.decode("utf-8", "replace")

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while text not in self.output():
            check(self.proc.poll() is None, f"the tool ended ({self.proc.returncode}) before {text!r}:\n"
                  + self.output()[-2000:])
            check(time.monotonic() < deadline, f"no {text!r} within {seconds} s:\n" + self.output()[-2000:])
            time.sleep(0.05)

    def type(self, text):
        os.write(self.master, text.encode())

    def interrupt(self):
        os.kill(self.proc.pid, signal.SIGINT)

    def finish(self, seconds):
        try:
            return self.proc.wait(timeout=seconds)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.reader.join(timeout=5)
            os.close(self.master)


CLOSE_ANSWERS = "Enter — продолжить]"
PREVIOUS_KEPT = "Прежний профиль сохранён как "


def cpu_time(pid):
    """The process's CPU time so far, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_flat_after_the_worker_ended(build):
    """Ctrl-C during a short upload and the close question left open until well after the upload's worker has
    ended: the program waits for the answer without burning CPU, then goes on when told to."""
    with Run(build) as run:
        run.start_sim("--baud", "115200")
        firmware = run.image(20_000)  # about 2 s on the line
        term = TerminalRun(run, run.args("firmware-only", firmware))
        try:
            term.wait_for("/s", 60)
            term.interrupt()
            term.wait_for(CLOSE_ANSWERS, 5)
            time.sleep(6)  # the upload ends meanwhile
            before = cpu_time(term.proc.pid)
            time.sleep(5)
            spent = cpu_time(term.proc.pid) - before
            term.type("n\n")
            code = term.finish(120)
        finally:
            if term.proc.poll() is None:
                term.finish(1)
        print(f"CPU time over 5 s with the question open after the worker ended: {spent:.2f} s")
        check(spent < 0.5, f"{spent:.2f} s of CPU in 5 s of waiting")
        check(code == 0, f"exit status {code}:\n" + term.output()[-2000:])
        check_image(run.summary(), firmware)


def close_question_left_open(build):
    """Ctrl-C during the upload, and the close question left open 15 s: the transfer goes on meanwhile at the
    line's own pace, "n" lets the run finish, and the image arrives intact. Then a second Ctrl-C at the
    question closes."""
    with Run(build) as run:
        run.start_sim("--baud", "115200")
        firmware = run.image(200_000)  # about 18 s on the line
        term = TerminalRun(run, run.args("firmware-only", firmware))
        try:
            term.wait_for("/s", 60)  # the upload's rate: the transfer is under way
            time.sleep(1.0)
            term.interrupt()
            term.wait_for(CLOSE_ANSWERS, 5)
            time.sleep(15)
            term.type("n\n")
            code = term.finish(120)
        finally:
            if term.proc.poll() is None:
                term.finish(1)
        check(code == 0, f"exit status {code}:\n" + term.output()[-2000:])
        summary = run.summary()
        check_image(summary, firmware)
        times = summary["images"][0]["blockTimesMs"]
        gaps = sorted(b - a for a, b in zip(times, times[1:]))
        usual = gaps[len(gaps) // 2]
        check(gaps[-1] <= max(4 * usual, 300), f"the transfer stood still {gaps[-1]} ms (usual gap {usual} ms)")

    with Run(build) as run:
        run.start_sim("--baud", "115200")
        firmware = run.image(200_000)
        term = TerminalRun(run, run.args("firmware-only", firmware))
        try:
            term.wait_for("/s", 60)  # the upload's rate: the transfer is under way
            term.interrupt()
            term.wait_for(CLOSE_ANSWERS, 5)
            started = time.monotonic()
            term.interrupt()
            code = term.finish(10)
        finally:
            if term.proc.poll() is None:
                term.finish(1)
        check(code == 130, f"exit status {code} after a second Ctrl-C:\n" + term.output()[-2000:])
        check(time.monotonic() - started < 5, "the second Ctrl-C did not close at once")

    # The Russian yes closes; the question says what stopping the upload leaves.
    with Run(build) as run:
        run.start_sim("--baud", "115200")
        firmware = run.image(200_000)
        term = TerminalRun(run, run.args("firmware-only", firmware))
        try:
            term.wait_for("/s", 60)
            term.interrupt()
            term.wait_for(CLOSE_ANSWERS, 5)
            term.type("да\n")
            code = term.finish(10)
        finally:
            if term.proc.poll() is None:
                term.finish(1)
        check(code == 130, f"exit status {code} after \"да\":\n" + term.output()[-2000:])
        check("трекер будет ждать в своём загрузчике" in term.output(), "no consequence:\n" + term.output()[-2000:])


def columns(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 0 if unicodedata.combining(c) else 1 for c in text)


def upload_percent(text):
    """The last upload percentage shown so far, or -1."""
    found = re.findall(UPLOAD_NAME + r" +(\d+)%", text)
    return int(found[-1]) if found else -1


def piped_progress(build):
    """With the output piped: a line per tenth of the upload, none per KiB, and the closing summary."""
    with Run(build) as run:
        run.start_sim("--baud", "115200")
        firmware = run.image(100_000)
        run.expect_exit(run.tool("firmware-only", firmware), 0)
        lines = [l for l in run.out.splitlines() if l.startswith(UPLOAD_NAME + " ")]
        check([upload_percent(l) // 10 for l in lines] == list(range(1, 11)), "progress lines:\n" + "\n".join(lines))
        check("bytes of" not in run.out and "Sending" not in run.out, "per-KiB text:\n" + run.out)
        check("Итог:" in run.out and "Firmware Image.DFU, 97.7 KiB" in run.out, "summary:\n" + run.out)


def terminal_progress(build):
    """On a terminal: one line redrawn in place, fitted to the width and to a resize, a few times a second."""
    with Run(build) as run:
        run.start_sim("--baud", "115200", "--settings", "3")
        firmware = run.image(160_000)
        code, raw, resized_at = run.tool_on_terminal("keep-settings", firmware, 100,
                                                     resize_when=lambda t: upload_percent(t) >= 30, resize_to=44)
        text = raw.decode("utf-8", "replace")
        check(code == 0, f"exit status {code}\n{text}")
        check(resized_at is not None, "the upload never reached 30 %")
        before = raw[:resized_at].decode("utf-8", "replace")
        # After the resize, what is drawn once the terminal had time to notice.
        after = raw[resized_at + 200:].decode("utf-8", "replace")
        for part, width in ((before, 100), (after, 44)):
            for piece in re.split(r"[\r\n]", part.replace("\x1b[K", "")):
                if any(piece.startswith(name) for name in PAGE_NAMES):
                    check(columns(piece) < width, f"{columns(piece)} columns at width {width}: {piece!r}")
        drawn = [p for p in re.split(r"[\r\n]", before) if p.startswith(UPLOAD_NAME)]
        check(any("KiB/s" in p and "[#" in p for p in drawn), "no rate or bar at 100 columns: " + repr(drawn[-3:]))
        check(any("осталось" in p for p in drawn), "no time left: " + repr(drawn[-3:]))
        # The settings pages count lines: five reports taken, five lines restored.
        saved = [p for p in re.split(r"[\r\n]", before) if p.startswith("Сохранение настроек ")]
        check(saved and "5 строк" in saved[-1], "backup count: " + repr(saved[-2:]))
        check("Восстановление настроек 100%  5/5 строк" in after, "restore count: " + after[-300:])
        redraws = text.count("\r" + UPLOAD_NAME)
        check(redraws <= 6 * run.elapsed, f"{redraws} redraws in {run.elapsed:.1f} s")
        check("bytes of" not in text, "per-KiB text on the terminal")


def cancelled_upload_then_rerun(build):
    """Ctrl-C during the upload: status 130, the tracker waits in its bootloader, and the advised rerun works."""
    with Run(build) as run:
        run.start_sim("--baud", "115200")
        firmware = run.image(200_000)
        code = run.tool("firmware-only", firmware, interrupt_when=lambda t: upload_percent(t) >= 20)
        run.expect_exit(code, 130)
        check("отменено на шаге «Загрузка прошивки»" in run.out, "summary:\n" + run.out)
        check("--mode firmware-only" in run.out, "no advice:\n" + run.out)
        time.sleep(1.5)  # the technician reads the advice
        run.expect_exit(run.tool("firmware-only", firmware), 0)
        check(run.elapsed < 40, f"the rerun took {run.elapsed:.1f} s")
        summary = run.summary()
        check(summary["images"][-1]["complete"] and summary["images"][-1]["sha256"] == sha256(firmware),
              "the rerun's image did not arrive whole")


def signals_end_the_run(build):
    """SIGTERM and SIGHUP during the upload end the run as a confirmed close does: the summary, the log's outcome,
    status 143 / 129, and the port free for the next run (the exclusive flag cleared: an ordinary user's rerun
    is not refused)."""
    for sig, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129)):
        with Run(build) as run:
            run.start_sim("--baud", "115200")
            firmware = run.image(200_000)
            log = os.path.join(run.dir, "support.log")
            code = run.tool("firmware-only", firmware, extra=("--log", log), interrupt_signal=sig,
                            interrupt_when=lambda t: upload_percent(t) >= 20)
            run.expect_exit(code, status)
            check("отменено на шаге «Загрузка прошивки»" in run.out and "--mode firmware-only" in run.out,
                  f"{sig.name}: summary:\n" + run.out)
            with open(log, encoding="utf-8") as f:
                text = f.read()
            check(f"outcome: ended by signal {int(sig)}, exit status {status}" in text, text[-600:])
            time.sleep(1.5)
            run.expect_exit(run.tool("firmware-only", firmware), 0)
            image = run.summary()["images"][-1]
            check(image["complete"] and image["sha256"] == sha256(firmware), f"{sig.name}: the rerun's image")


def cancelled_restore_then_restore_settings(build):
    """Ctrl-C during the restore of keep-settings: the advice names the profile and restore-settings works."""
    with Run(build) as run:
        run.start_sim("--settings", "8")
        firmware = run.image(4096)
        code = run.tool("keep-settings", firmware, interrupt_when=lambda t: "Восстановление настроек 2" in t)
        run.expect_exit(code, 130)
        check(f"настройки сохранены в {run.profile_path()}: запустите --mode restore-settings" in run.out,
              "summary:\n" + run.out)
        check("сохранено строк: 10" in run.out, "lines saved:\n" + run.out)
        run.expect_exit(run.tool("restore-settings"), 0)
        check("восстановлено строк: 10" in run.out, "summary:\n" + run.out)
        summary = run.summary()
        check([l + "\r\n" for l in summary["restoreLines"][-10:]] == run.read_profile(), "restored lines differ")


def lost_after_upload_then_restore_settings(build):
    """The port stays away past the restart's limit: status 1, and restore-settings once it is back works."""
    with Run(build) as run:
        run.start_sim("--settings", "3", "--vanish-on-restart", "44000")
        firmware = run.image(4096)
        run.expect_exit(run.tool("keep-settings", firmware, timeout=200), 1)
        check("Error!!: Timeout!!" in run.err, "stderr: " + run.err)
        check("ошибка на шаге «Перезапуск трекера»" in run.out and "Новая прошивка загружена" in run.out,
              "summary:\n" + run.out)
        check(f"{run.profile_path()}: запустите --mode restore-settings" in run.out, "advice:\n" + run.out)
        deadline = time.monotonic() + 30
        while not os.path.exists(run.link):
            check(time.monotonic() < deadline, "the port never came back")
            time.sleep(0.2)
        run.expect_exit(run.tool("restore-settings"), 0)
        check(len(run.summary()["restoreLines"]) == 5, "restore lines")


def hex_records(log, direction):
    """The bytes of every record of `direction` in a support log, joined."""
    data = bytearray()
    taking = False
    for line in log.splitlines():
        if line.startswith("    "):
            if taking:
                data += bytes.fromhex(line[4:4 + 48])
        else:
            taking = f" {direction} " in line and " byte" in line
    return bytes(data)


def log_and_quiet(build):
    """--log records the exact bytes both ways, the pages, the boxes and the outcome; --quiet keeps the summary."""
    with Run(build) as run:
        run.start_sim("--settings", "2")
        firmware = run.image(3000)
        log = os.path.join(run.dir, "support.log")
        run.expect_exit(run.tool("keep-settings", firmware, extra=("-q", "--log", log)), 0)
        check("Выберите опцию" not in run.out and UPLOAD_NAME not in run.out, "quiet run:\n" + run.out)
        check("Итог:" in run.out, "no summary:\n" + run.out)
        with open(log, encoding="utf-8") as f:
            text = f.read()
        sent, received = hex_records(text, "sent"), hex_records(text, "received")
        summary = run.summary()
        position = 0
        for command in summary["commands"]:
            found = sent.find(command.encode() + b"\r\n", position)
            check(found >= 0, f"{command!r} not in the sent bytes in order")
            position = found
        with open(firmware, "rb") as f:
            image = f.read()
        check(image[:1024] in sent and image[1024:2048] in sent, "the image's blocks are not in the sent bytes")
        reports = re.findall(rb"FRs,FennicTekQK-715,\d,\d+,[^*\r\n]*\*[0-9A-F]{2}!\r\n", received)
        # Three listings: the backup's, and the restore's to see the tracker listen and to verify it.
        check(len(reports) == 3 * len(run.read_profile()), f"reports in the received bytes: {reports}")
        check(b"abort" in received and b"C" in received, "the bootloader's answer is not in the received bytes")
        for piece in ("page 107 opens", "page 109 ends: OK", "outcome: finished, exit status 0"):
            check(piece in text, piece + " not in the log")

        # A failure's box and outcome, appended to the same log.
        run.stop_sim()
        os.unlink(run.profile_path())
        run.start_sim()
        run.expect_exit(run.tool("restore-settings", extra=("--log", log)), 2)
        with open(log, encoding="utf-8") as f:
            text = f.read()
        check("page 107 opens" in text, "the earlier run's record was lost")
        check("refused: профиля настроек" in text, text[-800:])

        # Without --log the run keeps its own in the state folder, and the summary names it.
        run.write_profile(PROFILE_LINES)
        run.expect_exit(run.tool("restore-settings"), 0)
        named = re.search(r"Журнал для поддержки: (\S+)", run.out)
        check(named is not None, "no log named in the summary:\n" + run.out)
        check(os.path.dirname(named.group(1)) == os.path.join(run.state, "qk950-tool"), named.group(1))
        with open(named.group(1), encoding="utf-8") as f:
            check("outcome: finished, exit status 0" in f.read(), "the run's own log has no outcome")


def language_from_the_locale(build):
    """The locale variables pick a shipped catalog; --language overrides them."""
    with Run(build) as run:
        run.start_sim()
        run.write_profile(PROFILE_LINES)
        cases = [({"LC_ALL": "", "LANG": "en_US.UTF-8"}, (), "Settings restored successfully!"),
                 ({"LC_ALL": "", "LANG": "en_US.UTF-8", "LANGUAGE": "zh_CN"}, (), "设置"),
                 ({"LC_ALL": "zh_CN.UTF-8"}, ("-l", "en"), "Settings restored successfully!"),
                 ({"LC_ALL": "", "LANG": "en_US.UTF-8"}, ("--language", "ru"), FINISH_SETTINGS),
                 # A 7-bit terminal would show Russian as question marks: English when nobody asked.
                 ({"LC_ALL": "C"}, (), "Settings restored successfully!")]
        for env, extra, wanted in cases:
            run.expect_exit(run.tool("restore-settings", extra=extra, env=run.env(**env)), 0)
            check(wanted in run.out, f"{env} {extra}: {run.out}")


def installed_program(build):
    """cmake --install into a fresh prefix: the program, its catalogs, desktop entry, icon and manual page, and
    the installed program finds its catalogs there."""
    with Run(build) as run:
        prefix = os.path.join(run.dir, "prefix")
        done = subprocess.run([os.environ.get("QK_CMAKE", "cmake"), "--install", build, "--prefix", prefix],
                              capture_output=True, text=True)
        check(done.returncode == 0, "cmake --install failed: " + done.stdout + done.stderr)
        for path in ("bin/qk950-tool", "share/locale/en/LC_MESSAGES/qk950-tool.mo",
                     "share/locale/zh_CN/LC_MESSAGES/qk950-tool.mo", "share/applications/qk950-tool.desktop",
                     "share/icons/hicolor/scalable/apps/qk950-tool.svg", "share/man/man1/qk950-tool.1"):
            check(os.path.isfile(os.path.join(prefix, path)), path + " is not installed")
        with open(os.path.join(prefix, "share/applications/qk950-tool.desktop"), encoding="utf-8") as f:
            entry = f.read()
        check("Exec=qk950-tool" in entry and "Icon=qk950-tool" in entry, "desktop entry:\n" + entry)
        # Nothing of the build tree may be what the installed program finds.
        run.build = os.path.join(run.dir, "installed")
        os.makedirs(run.build)
        os.symlink(os.path.join(build, "qk950-sim"), os.path.join(run.build, "qk950-sim"))
        os.symlink(os.path.join(prefix, "bin", "qk950-tool"), os.path.join(run.build, "qk950-tool"))
        run.start_sim()
        run.write_profile(PROFILE_LINES)
        for env, extra, wanted in (({"LC_ALL": "", "LANG": "en_US.UTF-8"}, (), "Settings restored successfully!"),
                                   ({}, ("--language", "zh_CN"), "设置")):
            run.expect_exit(run.tool("restore-settings", extra=extra, env=run.env(**env)), 0)
            check(wanted in run.out, f"{env} {extra}:\n{run.out}")


def wait_for(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        check(time.monotonic() < deadline, "gave up waiting for " + what)
        time.sleep(0.05)


def settings_file(run, fields):
    path = os.path.join(run.dir, "settings.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(field + "\n" for field in fields))
    return path


def two_runs_one_profile(build):
    """Two keep-settings runs by one user on two trackers: the second is refused at once, naming the first's
    port, and never touches its tracker; with a profile each (--profile), both upgrade side by side and each
    tracker gets its own settings back."""
    with Run(build) as a, Run(build) as b:
        b.state = a.state
        a.start_sim("--settings-file", settings_file(a, ["OWNER=A"]))
        b.start_sim("--settings-file", settings_file(b, ["OWNER=B"]))
        first = a.start_tool("keep-settings", a.image(30_000))
        wait_for(lambda: os.path.exists(a.profile_path() + ".lock"), "the first run's lock")
        b.expect_exit(b.tool("keep-settings", b.image(30_000)), 2)
        check("занят запуском на " + a.link in b.err, "the refusal does not name the port: " + b.err)
        a.expect_exit(a.finish(first), 0)
        check(b.summary()["commands"] == [], "the refused run touched its tracker")
        check(any("OWNER=A" in line for line in a.summary()["restoreLines"]), "tracker A lost its settings")

    with Run(build) as a, Run(build) as b:
        b.state = a.state
        a.start_sim("--settings-file", settings_file(a, ["OWNER=A"]))
        b.start_sim("--settings-file", settings_file(b, ["OWNER=B"]))
        profiles = {run: os.path.join(a.dir, name) for run, name in ((a, "a.pro"), (b, "b.pro"))}
        running = {run: run.start_tool("keep-settings", run.image(30_000), ["--profile", profiles[run]])
                   for run in (a, b)}
        for run, owner in ((a, "OWNER=A"), (b, "OWNER=B")):
            run.expect_exit(run.finish(running[run]), 0)
            restored = run.summary()["restoreLines"]
            check(any(owner in line for line in restored) and len(restored) == 3, f"{owner}: {restored}")
        check(not os.path.exists(a.profile_path()), "a run with --profile wrote back.pro")


def retry_keeps_the_good_profile(build):
    """A failed upload, a tracker back with factory settings, a retry: the good profile is kept as a dated
    generation, the retry says where, and restore-settings --profile puts it back."""
    with Run(build) as run:
        run.start_sim("--settings-file", settings_file(run, ["APN=internet.example", "SERVER=10.0.0.7"]),
                      "--nak-block", "1", "--nak-times", "-1")
        firmware = run.image(5000)
        run.expect_exit(run.tool("keep-settings", firmware), 1)
        check("Error!!: Couldn't write flash!!" in run.err, "stderr: " + run.err)
        check("отверг блок" in run.err, "no cause under the box: " + run.err)
        good = run.read_profile()
        run.stop_sim()
        # Left behind by an interrupted replacement; the next one removes it.
        stale = run.profile_path() + ".new-0123456789ab"
        with open(stale, "wb") as f:
            f.write(b"\xff\xfe")

        # The same firmware with factory values: the same settings, other values.
        factory = settings_file(run, ["APN=", "SERVER=0.0.0.0"])
        run.start_sim("--settings-file", factory)
        run.expect_exit(run.tool("keep-settings", firmware), 0)
        check(run.read_profile() != good, "the retry did not back up the factory settings")
        kept = [line for line in run.out.splitlines() if line.startswith(PREVIOUS_KEPT)]
        check(len(kept) == 1, "the retry does not say where the previous profile went:\n" + run.out)
        generation = kept[0][len(PREVIOUS_KEPT):]
        check(os.path.dirname(generation) == os.path.dirname(run.profile_path()), "kept elsewhere: " + generation)
        check(not os.path.exists(stale), "the interrupted replacement's file is still there")
        run.stop_sim()

        run.start_sim("--settings-file", factory)
        run.expect_exit(run.tool("restore-settings", extra=["--profile", generation]), 0)
        check([line + "\r\n" for line in run.summary()["restoreLines"]] == good, "the good profile was not restored")


def causes_under_error_boxes(build):
    """Each error box in the terminal has a line under it that says why and what to check."""
    with Run(build) as run:
        run.start_sim("--boot-answer", "never")
        run.expect_exit(run.tool("firmware-only", run.image(4096)), 1)
        check("Error!!: Timeout!!\n  нет ответа загрузчика трекера в течение 40 с на " + run.link +
              ": проверьте порт, кабель и питание трекера" in run.err, "stderr: " + run.err)
    with Run(build) as run:
        run.start_sim()
        os.makedirs(run.profile_path())  # a folder where the profile belongs: refused before the tracker
        run.expect_exit(run.tool("restore-settings"), 2)
        check(run.profile_path() in run.err, "stderr: " + run.err)


# --- claim against the tracker: each run either fails with the right cause, or what it says equals what the
# simulated tracker recorded (lines restored and verified, the image's hash).

def verified_text(count):
    return f"проверено на трекере: {count} из {count}"


def claim_settings_come_back(build, *sim_options, settings=5, fields=None, mode="keep-settings", timeout=120):
    """A keep-settings run against a tracker whose upgrade wipes its settings: exit 0, and the settings the
    tracker lists at the end are the profile, line for line, as the summary says."""
    with Run(build) as run:
        listing = ("--settings-file", settings_file(run, fields)) if fields else ("--settings", str(settings))
        run.start_sim("--upgrade-resets-settings", *sim_options, *listing)
        firmware = run.image(20_000)
        run.expect_exit(run.tool(mode, firmware, timeout=timeout), 0)
        profile = run.read_profile()
        summary = run.summary()
        check_image(summary, firmware)
        check([line + "\r\n" for line in summary["settingsNow"]] == profile,
              "the tracker's settings are not the profile:\n" + "\n".join(summary["settingsNow"][:10]))
        check(verified_text(len(profile)) in run.out, "summary:\n" + run.out)
        check(all(line.split(",")[2] in ("0", "1", "2") for line in profile + summary["restoreLines"]),
              "a status line was taken for a setting")
        return run, profile, summary


def claim_slow_restart(build, delay):
    claim_settings_come_back(build, "--restart-delay", str(delay))


def claim_dead_tracker(build):
    """A cable with nothing behind it that reads: no claim of a restore, and nothing pretends to be sent."""
    with Run(build) as run:
        run.start_sim("--silent")
        run.write_profile(PROFILE_LINES)
        run.expect_exit(run.tool("restore-settings"), 1)
        check("Error!!: Timeout!!" in run.err and "не ответила на запрос настроек" in run.err,
              "stderr: " + run.err)
        check(FINISH_SETTINGS not in run.out, "finish text after a failure")
        check(not run.summary()["restoreLines"], "lines were sent to a tracker that never answered")


def claim_pause_inside_a_report(build):
    """Report 2 is cut by a pause and the next holds ",2,2," in its value: the listing is asked for again and
    every setting, commas and all, comes back."""
    claim_settings_come_back(build, "--pause-inside-report", "2",
                             fields=["OWNER=A", "APN=internet", "TMR=1,2,2,0", "GEO=0,2,3,"])


def claim_unsolicited_line(build):
    claim_settings_come_back(build, "--unsolicited-after-report", "0")


def claim_300_settings(build):
    claim_settings_come_back(build, settings=300, timeout=560)


CLAIM_ROWS = {
    "restart-1200": lambda b: claim_slow_restart(b, 1200),
    "restart-2500": lambda b: claim_slow_restart(b, 2500),
    "restart-5000": lambda b: claim_slow_restart(b, 5000),
    "dead-tracker": claim_dead_tracker,
    "pause-inside-a-report": claim_pause_inside_a_report,
    "unsolicited-line": claim_unsolicited_line,
    "300-settings": claim_300_settings,
}


# --- claim against the tracker, the upload's rows: each sets the simulator up in a run of its own.

def row_can_can_after_block_3(run):
    """The bootloader cancels after two blocks: the cancel is heard (the second CAN too), nothing more reaches
    the line, and the run says so; the tracker stays in its bootloader."""
    run.start_sim("--can-can-after-block", "3")
    firmware = run.image(20_000)
    run.expect_exit(run.tool("firmware-only", firmware), 1)
    check("загрузчик трекера прервал передачу" in run.err, "cause: " + run.err)
    check("Загрузчик трекера отменил передачу после 2.0 KiB из 19.5 KiB" in run.out, "summary:\n" + run.out)
    summary = run.summary()
    image = summary["images"][0]
    check(summary["restarts"] == 0 and summary["keyOnes"] == 1, "keys reached the menu: " + str(summary))
    check(not image["complete"] and image["size"] == 2048, "image " + str(image))


def row_image_emptied_during_the_run(run):
    """The image is emptied while the settings are saved: the upload refuses it before its header."""
    run.start_sim("--settings", "3", "--bootloader-delay", "1500")
    firmware = run.image(20_000)
    run.expect_exit(run.tool("keep-settings", firmware, act_when=lambda t: "Профиль настроек:" in t,
                             act=lambda: open(firmware, "wb").close()), 1)
    check("Couldn't write flash!!" in run.err and "образ изменился после того, как его выбрали: выберите его снова"
          in run.err, "stderr: " + run.err)
    check(FINISH_FIRMWARE not in run.out, "finish text after a refused image")
    check(not run.summary()["images"], "a header reached the tracker")


def row_image_in_a_chinese_folder(run):
    """最 (U+6700) in the folder: the header still carries the name and the size, and the image arrives whole."""
    folder = os.path.join(run.dir, "firmware", "最新固件")
    os.makedirs(folder)
    firmware = os.path.join(folder, "fw.dfu")
    with open(firmware, "wb") as f:
        f.write(b"\0" + os.urandom(20_095))  # a first zero byte: never taken for another kind of file
    run.start_sim()
    run.expect_exit(run.tool("firmware-only", firmware), 0)
    image = run.summary()["images"][0]
    check(image["headerSizeField"] == "20096" and image["announcedSize"] == 20096, "header " + str(image))
    check(image["headerPath"] == header_path(firmware), f"header path {image['headerPath']!r}")
    check(image["complete"] and image["sha256"] == sha256(firmware), "image " + str(image))


def in_a_run(row):
    def run_row(build):
        with Run(build) as run:
            row(run)
    return run_row


CLAIM_ROWS.update({
    "can-can-after-block-3": in_a_run(row_can_can_after_block_3),
    "image-in-a-chinese-folder": in_a_run(row_image_in_a_chinese_folder),
    "image-emptied-during-the-run": in_a_run(row_image_emptied_during_the_run),
})


SCENARIOS = {
    "mode0": mode0,
    "mode1-crc": lambda b: mode1(b, "C"),
    "mode1-streaming": lambda b: mode1(b, "G"),
    "mode1-checksum": lambda b: mode1(b, "NAK"),
    "mode1-port-vanishes-on-restart": lambda b: mode1(b, "C", "--vanish-on-restart", "3000"),
    "mode2": mode2,
    "mode2-without-profile": mode2_without_profile,
    "bootloader-never-answers": bootloader_never_answers,
    "receiver-naks-every-block": receiver_naks_every_block,
    "no-listing-keeps-previous-profile": no_listing_keeps_previous_profile,
    "paths-any-bytes": paths_any_bytes,
    "refused-before-the-tracker-is-touched": refused_before_the_tracker_is_touched,
    "piped-progress": piped_progress,
    "terminal-progress": terminal_progress,
    "cancelled-upload-then-rerun": cancelled_upload_then_rerun,
    "cancelled-restore-then-restore-settings": cancelled_restore_then_restore_settings,
    "lost-after-upload-then-restore-settings": lost_after_upload_then_restore_settings,
    "log-and-quiet": log_and_quiet,
    "language-from-the-locale": language_from_the_locale,
    "installed-program": installed_program,
    "two-runs-one-profile": two_runs_one_profile,
    "retry-keeps-the-good-profile": retry_keeps_the_good_profile,
    "causes-under-error-boxes": causes_under_error_boxes,
    "long-port-path": long_port_path,
    "second-run-is-refused": second_run_is_refused,
    "closed-output": closed_output,
    "refused-inputs": refused_inputs,
    "close-question-left-open": close_question_left_open,
    "cpu-flat-after-the-worker-ended": cpu_flat_after_the_worker_ended,
    "signals-end-the-run": signals_end_the_run,
}
SCENARIOS.update({"claim:" + row: run for row, run in CLAIM_ROWS.items()})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS) + ["list"])
    args = parser.parse_args()
    if args.scenario == "list":
        print("\n".join(sorted(SCENARIOS)))
        return 0
    try:
        SCENARIOS[args.scenario](os.path.abspath(args.build))
    except Failure as e:
        print(f"FAILED {args.scenario}: {e}", file=sys.stderr)
        return 1
    print(f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
