#!/usr/bin/env python3
"""End-to-end runs of the built qk950-tool (terminal front end) against qk950-sim on a pseudo-terminal, in real time.

Each scenario starts the simulated tracker, runs one upgrade mode through the tool, and checks the exit status, the
texts shown, what reached the tracker (its summary) and the settings profile.

    console_runs.py --build BUILD_DIR SCENARIO
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FINISH_FIRMWARE = "Прошивка загружена успешно!"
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
            f.write(os.urandom(size))
        return path

    def tool(self, mode, firmware=None, timeout=120, locale="C.UTF-8", extra=()):
        args = [os.path.join(self.build, "qk950-tool"), "--port", self.link, "--mode", mode]
        if firmware:
            args += ["--firmware", firmware]
        args += list(extra)
        env = dict(os.environ, XDG_STATE_HOME=self.state, LC_ALL=locale, LANG=locale)
        started = time.monotonic()
        done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=timeout)
        self.elapsed = time.monotonic() - started
        self.out = done.stdout.decode("utf-8", "replace")
        self.err = done.stderr.decode("utf-8", "replace")
        return done.returncode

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
    with Run(build) as run:
        run.start_sim()
        run.expect_exit(run.tool("restore-settings"), 1)
        check("Error!!: Couldn't open profile!!" in run.err, "stderr: " + run.err)
        check(FINISH_SETTINGS not in run.out, "finish text after a failure")
        check(not run.summary()["restoreLines"], "lines sent without a profile")


def bootloader_never_answers(build):
    with Run(build) as run:
        run.start_sim("--boot-answer", "never")
        firmware = run.image(4096)
        run.expect_exit(run.tool("firmware-only", firmware), 1)
        check("Error!!: Timeout!!" in run.err, "stderr: " + run.err)
        check(40 <= run.elapsed <= 50, f"gave up after {run.elapsed:.1f} s")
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
        with open(run.profile_path(), "rb") as f:
            check(f.read() == before, "the previous profile changed")
        summary = run.summary()
        check(not summary["images"], "firmware was sent without a settings backup")


def header_path(path):
    """The header block's path: each UTF-16 unit's low byte, A-Z lowered, '\\' turned '/'; bytes that are not
    UTF-8 travel as themselves."""
    text = os.fsdecode(path) if isinstance(path, bytes) else path
    units = text.encode("utf-16-le", "surrogatepass")
    out = []
    for i in range(0, len(units), 2):
        b, high = units[i], units[i + 1]
        out.append(b + 32 if high == 0 and 65 <= b <= 90 else 47 if high == 0 and b == 92 else b)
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
                f.write(os.urandom(20_000))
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
        cases = [(empty, "is empty"), (long_path, "too long for the transfer's header"),
                 (os.path.join(run.dir, "missing.dfu"), "does not exist")]
        for firmware, reason in cases:
            for mode in ("keep-settings", "firmware-only"):
                run.expect_exit(run.tool(mode, firmware), 2)
                check(reason in run.err, f"{mode} {firmware}: stderr " + run.err)
        summary = run.summary()
        check(not summary["commands"] and not summary["images"] and summary["keyOnes"] == 0
              and summary["restarts"] == 0, "the tracker was touched: " + str(summary))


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
}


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
