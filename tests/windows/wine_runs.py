#!/usr/bin/env python3
"""End-to-end runs of qk950-tool.exe under wine against the Linux qk950-sim, in real time.

The simulated tracker's pseudo-terminal is mapped as COM5 in the wine prefix ($WINEPREFIX), so the tool names
the port as a technician does on Windows. Each mode is checked as on Linux: the image arrives intact, the
profile equals the tracker's listing, every line of it reaches the tracker.

    wine_runs.py --build LINUX_BUILD --windows-build WINDOWS_BUILD MODE
"""
import argparse
import importlib.util
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
located = importlib.util.spec_from_file_location("console_runs", os.path.join(HERE, "..", "e2e", "console_runs.py"))
console_runs = importlib.util.module_from_spec(located)
located.loader.exec_module(console_runs)
check = console_runs.check

PORT = "COM5"


def windows_path(unix_path):
    """The path wine's Z: drive gives a Unix path."""
    return "Z:" + unix_path.replace("/", "\\")


class WineRun(console_runs.Run):
    def __init__(self, build, windows_build):
        super().__init__(build)
        self.windows_build = windows_build
        self.prefix = os.environ["WINEPREFIX"]
        self.com = os.path.join(self.prefix, "dosdevices", PORT.lower())
        local = subprocess.run(["wine", "cmd", "/c", "echo %LOCALAPPDATA%"], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, check=True).stdout.strip()
        self.profile_shown = local + "\\qk950-tool\\back.pro"
        unix = subprocess.run(["winepath", "-u", local], capture_output=True, text=True, check=True).stdout.strip()
        self.profile_folder = os.path.join(unix, "qk950-tool")
        # Each run starts without a profile of an earlier one (the runs take turns in the prefix).
        shutil.rmtree(self.profile_folder, ignore_errors=True)

    def __exit__(self, *exc):
        if os.path.lexists(self.com):
            os.unlink(self.com)
        super().__exit__(*exc)

    def start_sim(self, *options):
        super().start_sim(*options)
        if os.path.lexists(self.com):
            os.unlink(self.com)
        os.symlink(os.path.realpath(self.link), self.com)

    def profile_path(self):
        return os.path.join(self.profile_folder, "back.pro")

    def tool(self, mode, firmware=None, timeout=180, program="qk950-tool.exe"):
        args = ["wine", os.path.join(self.windows_build, program), "--port", PORT, "--mode", mode]
        if firmware:
            args += ["--firmware", windows_path(firmware)]
        started = console_runs.time.monotonic()
        done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        self.elapsed = console_runs.time.monotonic() - started
        self.out = done.stdout.decode("utf-8", "replace")
        self.err = done.stderr.decode("utf-8", "replace")
        return done.returncode


def check_image(summary, path):
    check(len(summary["images"]) == 1, f"{len(summary['images'])} images received")
    image = summary["images"][0]
    check(image["complete"], "the transfer did not complete")
    check(image["size"] == os.path.getsize(path), f"image of {image['size']} bytes")
    check(image["sha256"] == console_runs.sha256(path), "the image arrived changed")
    # The header carries the Windows path in lower case with forward slashes.
    wanted = windows_path(path).lower().replace("\\", "/")
    check(image["headerPath"] == wanted, "header path " + image["headerPath"] + ", wanted " + wanted)


def keep_settings(build, windows_build):
    with WineRun(build, windows_build) as run:
        run.start_sim("--settings", "5")
        firmware = run.image(70_000)
        run.expect_exit(run.tool("keep-settings", firmware), 0)
        check(console_runs.FINISH_FIRMWARE in run.out, "no finish text")
        check(run.profile_shown in run.out, "the profile's place is not shown: " + run.profile_shown)
        summary = run.summary()
        check_image(summary, firmware)
        profile = run.read_profile()
        check(len(profile) == 7, f"profile of {len(profile)} lines")
        check([line + "\r\n" for line in summary["restoreLines"]] == profile, "the tracker got other lines")
        console_runs.check_paced(summary["restoreLineTimesMs"])
        print(f"keep-settings: {run.elapsed:.1f} s")


def firmware_only(build, windows_build):
    with WineRun(build, windows_build) as run:
        run.start_sim("--start", "C")
        firmware = run.image(300 * 1024 + 5)
        run.expect_exit(run.tool("firmware-only", firmware), 0)
        check(console_runs.FINISH_FIRMWARE in run.out, "no finish text")
        summary = run.summary()
        check_image(summary, firmware)
        check(summary["listings"] == 0 and not summary["restoreLines"], "mode 1 touched the settings")
        check(not os.path.exists(run.profile_path()), "mode 1 wrote a profile")
        print(f"firmware-only: {run.elapsed:.1f} s")


def long_image_path(build, windows_build):
    """An image whose Windows path is over 300 characters, beyond the classic 260, is sent whole."""
    with WineRun(build, windows_build) as run:
        run.start_sim("--start", "C")
        short = run.image(20_000)
        folder = os.path.join(run.dir, "a" * 150, "b" * 150)
        os.makedirs(folder)
        firmware = os.path.join(folder, os.path.basename(short))
        os.rename(short, firmware)
        check(len(windows_path(firmware)) > 300, "the path is not long enough")
        run.expect_exit(run.tool("firmware-only", firmware), 0)
        check(console_runs.FINISH_FIRMWARE in run.out, "no finish text")
        check_image(run.summary(), firmware)
        print(f"long-image-path: {len(windows_path(firmware))} characters, {run.elapsed:.1f} s")


def restore_settings(build, windows_build):
    with WineRun(build, windows_build) as run:
        run.start_sim()
        run.write_profile(console_runs.PROFILE_LINES)
        run.expect_exit(run.tool("restore-settings"), 0)
        check(console_runs.FINISH_SETTINGS in run.out, "no finish text")
        summary = run.summary()
        check([line + "\r\n" for line in summary["restoreLines"]] == console_runs.PROFILE_LINES,
              "restore lines differ")
        console_runs.check_paced(summary["restoreLineTimesMs"])
        check(not summary["images"], "mode 2 sent firmware")
        check(run.read_profile() == console_runs.PROFILE_LINES, "the profile changed")
        print(f"restore-settings: {run.elapsed:.1f} s")


def run_in(folder, *args):
    done = subprocess.run(["wine", *args], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def console_companion(build, windows_build):
    """qk950-tool.com runs qk950-tool.exe with the same arguments, and ends after it with its status: the
    program's words all come before the shell goes on, and %ERRORLEVEL% is the program's."""
    # Its version: the .exe's own words and status.
    direct = run_in(windows_build, "qk950-tool.exe", "--version")
    through = run_in(windows_build, "qk950-tool.com", "--version")
    check(direct[0] == 0 and direct[1].startswith("qk950-tool "), f"qk950-tool.exe --version: {direct}")
    check(through == direct, f"qk950-tool.com --version said {through}, the .exe {direct}")
    # A bad argument: status 2, which only the .exe gives (the companion's own failure is 1).
    status, out, err = run_in(windows_build, "qk950-tool.com", "--mode", "sideways")
    check(status == 2 and "sideways" in err, f"a bad mode through the companion: {status} {out!r} {err!r}")
    # cmd.exe, as a technician types it: the name without its extension finds the companion first, and the
    # shell's next command sees the program's status and comes after all of its words.
    status, out, err = run_in(windows_build, "cmd", "/v:on", "/c",
                              "qk950-tool --version & echo status !ERRORLEVEL! & qk950-tool --mode sideways"
                              " & echo status !ERRORLEVEL!")
    lines = [line.strip() for line in out.splitlines() if line.strip()]
    check(lines == [direct[1].strip(), "status 0", "status 2"] and "sideways" in err,
          f"cmd.exe with the companion said {lines} {err!r}")
    # A run against the tracker: one that succeeds, with its finish text, and one the tracker refuses.
    with WineRun(build, windows_build) as run:
        run.start_sim("--start", "C")
        firmware = run.image(20_000)
        run.expect_exit(run.tool("firmware-only", firmware, program="qk950-tool.com"), 0)
        check(console_runs.FINISH_FIRMWARE in run.out, "no finish text through the companion:\n" + run.out)
        check_image(run.summary(), firmware)
    with WineRun(build, windows_build) as run:
        run.start_sim("--nak-block", "1", "--nak-times", "-1")
        firmware = run.image(5_000)
        run.expect_exit(run.tool("firmware-only", firmware, program="qk950-tool.com"), 1)
        check("Error!!" in run.err, "the refused upload's error did not come through:\n" + run.err)
    print("console-companion: the program's status and words pass through qk950-tool.com and cmd.exe")


MODES = {"keep-settings": keep_settings, "firmware-only": firmware_only, "restore-settings": restore_settings,
         "long-image-path": long_image_path, "console-companion": console_companion}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("mode", choices=sorted(MODES))
    args = parser.parse_args()
    try:
        MODES[args.mode](os.path.abspath(args.build), os.path.abspath(args.windows_build))
    except console_runs.Failure as e:
        print(f"FAILED {args.mode}: {e}", file=sys.stderr)
        return 1
    print(f"passed {args.mode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
