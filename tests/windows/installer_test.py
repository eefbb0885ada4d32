#!/usr/bin/env python3
"""The Windows installer as a technician's IT department would use it, under wine in a fresh prefix: a silent
install, the installed program run, a silent uninstall, and nothing of ours left behind but the user's settings
profile.

    installer_test.py INSTALLER.exe
"""

import getpass
import os
import shutil
import subprocess
import sys
import tempfile
import time

PRODUCT = "QK-950 Firmware Tool"
INSTALL_DIR = rf"C:\Program Files\{PRODUCT}"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\qk950-tool"
INSTALLED = ("qk950-tool.exe", "Uninstall.exe", "README.txt", "LICENSES.txt")


class Failure(Exception):
    pass


class Prefix:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="qk950-installer-")
        self.env = dict(os.environ, WINEPREFIX=self.root, WINEDEBUG="-all", DISPLAY="", LANG="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def run(self, *args, timeout=300):
        # Output to a file, not a pipe: the wine processes a call may start keep a pipe open after it ended.
        with tempfile.TemporaryFile() as output:
            done = subprocess.run(["wine", *args], env=self.env, stdout=output, stderr=subprocess.DEVNULL,
                                  timeout=timeout)
            # Programs that start others (an uninstaller copies itself away first) are done when the prefix is
            # idle.
            subprocess.run(["wineserver", "--wait"], env=self.env, timeout=timeout)
            output.seek(0)
            return done.returncode, output.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def unix(self, windows_path):
        return os.path.join(self.root, "drive_c", *windows_path[3:].split("\\"))

    def files(self):
        """Every file and folder under drive C:, apart from the user's temporary folder."""
        found = set()
        drive = os.path.join(self.root, "drive_c")
        for folder, dirs, names in os.walk(drive):
            relative = os.path.relpath(folder, drive)
            if "Temp" in relative.split(os.sep):
                continue
            found.update(os.path.join(relative, n) for n in dirs + names)
        return found

    def close(self):
        subprocess.run(["wineserver", "--kill"], env=self.env, timeout=60)
        shutil.rmtree(self.root, ignore_errors=True)


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(installer):
    prefix = Prefix()
    try:
        started = time.monotonic()
        subprocess.run(["wineboot", "--init"], env=prefix.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600, check=True)
        subprocess.run(["wineserver", "--wait"], env=prefix.env, timeout=600)
        before = prefix.files()
        print(f"prefix ready in {time.monotonic() - started:.1f} s")

        started = time.monotonic()
        status, _ = prefix.run(installer, "/S")
        check(status == 0, f"the silent install ended with status {status}")
        print(f"silent install in {time.monotonic() - started:.1f} s")
        folder = prefix.unix(INSTALL_DIR)
        for name in INSTALLED:
            check(os.path.isfile(os.path.join(folder, name)), f"{name} was not installed in {INSTALL_DIR}")
        catalogs = [n for n in os.listdir(folder) if n.startswith("qk950-tool.") and n.endswith(".mo")]
        check(catalogs, "no language catalog was installed")
        menu = prefix.unix(rf"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\{PRODUCT}")
        check(os.path.isfile(os.path.join(menu, f"{PRODUCT}.lnk")), "no Start-menu entry for the program")
        status, listing = prefix.run("reg", "query", UNINSTALL_KEY)
        check(status == 0 and "UninstallString" in listing, "the program is not registered for uninstalling")

        # The installed program runs: its version, and a language catalog it was installed with.
        status, out = prefix.run(rf"{INSTALL_DIR}\qk950-tool.exe", "--version")
        check(status == 0 and out.startswith("qk950-tool "), f"the installed program said {out!r} ({status})")
        print(f"installed program: {out.strip()}")
        status, out = prefix.run(rf"{INSTALL_DIR}\qk950-tool.exe", "--language",
                                 rf"{INSTALL_DIR}\{catalogs[0]}", "--help")
        check(status == 0 and out, f"the installed program with {catalogs[0]} said {out!r} ({status})")

        # The technician's settings profile is theirs: it outlives the program.
        profile = os.path.join(prefix.unix(r"C:\users"), getpass.getuser(), "AppData", "Local", "qk950-tool")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "back.pro"), "wb") as f:
            f.write("\ufeffFRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n".encode("utf-16-le"))

        started = time.monotonic()
        status, _ = prefix.run(rf"{INSTALL_DIR}\Uninstall.exe", "/S")
        check(status == 0, f"the silent uninstall ended with status {status}")
        print(f"silent uninstall in {time.monotonic() - started:.1f} s")
        status, _ = prefix.run("reg", "query", UNINSTALL_KEY)
        check(status != 0, "the uninstall entry is still in the registry")
        check(os.path.isfile(os.path.join(profile, "back.pro")), "the uninstaller removed the settings profile")
        shutil.rmtree(profile)
        left = sorted(f for f in prefix.files() - before if "qk950" in f.lower() or PRODUCT in f)
        check(not left, f"left behind: {left}")
        check(not os.path.exists(folder), f"{INSTALL_DIR} is still there")
        check(not os.path.exists(menu), "the Start-menu folder is still there")
    finally:
        prefix.close()


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} INSTALLER.exe", file=sys.stderr)
        return 2
    try:
        run(os.path.abspath(sys.argv[1]))
    except (Failure, subprocess.TimeoutExpired, subprocess.CalledProcessError) as e:
        print(f"FAIL installer: {e}", file=sys.stderr)
        return 1
    print("PASS installer: silent install, the installed program runs, silent uninstall leaves nothing behind")
    return 0


if __name__ == "__main__":
    sys.exit(main())
