#!/usr/bin/env python3
"""The Windows installer as a technician's IT department would use it, under wine in a fresh prefix: a silent
install in Russian, the installed program run, an upgrade and an uninstall refused while a copy runs, a silent
uninstall, and nothing of ours left behind but the user's settings profile. With --ca, every program installed
must carry a signature that the certificate verifies.

    installer_test.py [--ca CERT.pem] INSTALLER.exe
"""

import argparse
import getpass
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PRODUCT = "QK-950 Firmware Tool"
INSTALL_DIR = rf"C:\Program Files\{PRODUCT}"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\qk950-tool"
PROGRAM_KEY = r"HKLM\Software\qk950-tool"
LANG_RUSSIAN = 1049
INSTALLED = ("qk950-tool.exe", "qk950-tool.com", "Uninstall.exe", "README.txt", "LICENSES.txt")


class Failure(Exception):
    pass


class Prefix:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="qk950-installer-")
        self.env = dict(os.environ, WINEPREFIX=self.root, WINEDEBUG="-all", DISPLAY="", LANG="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def run(self, *args, timeout=300, idle=True):
        # Output to a file, not a pipe: the wine processes a call may start keep a pipe open after it ended.
        with tempfile.TemporaryFile() as output:
            done = subprocess.run(["wine", *args], env=self.env, stdout=output, stderr=subprocess.DEVNULL,
                                  timeout=timeout)
            # Programs that start others (an uninstaller copies itself away first) are done when the prefix is
            # idle; idle=False for a call made while another program runs on.
            if idle:
                subprocess.run(["wineserver", "--wait"], env=self.env, timeout=timeout)
            output.seek(0)
            return done.returncode, output.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def registry(self, key, name):
        status, listing = self.run("reg", "query", key, "/v", name, idle=False)
        for line in listing.splitlines():
            found = re.match(r"\s*(.+?)\s+REG_\w+\s+(.*)$", line)
            if found and found.group(1) == name:
                return found.group(2).strip()
        return None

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


class RunningCopy:
    """The installed program busy on a COM port that never answers: it waits for a bootloader for 40 s."""

    def __init__(self, prefix, image):
        self.master, slave = os.openpty()
        self.link = os.path.join(prefix.root, "dosdevices", "com9")
        os.symlink(os.ttyname(slave), self.link)
        os.close(slave)
        threading.Thread(target=self.drain, daemon=True).start()
        # No locale variables, as on Windows: the language is the one chosen at the install.
        env = {k: v for k, v in prefix.env.items() if k not in ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES")}
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["wine", rf"{INSTALL_DIR}\qk950-tool.exe", "-p", "COM9", "-m", "firmware-only", "-f", image],
            # Not stderr: the prefix is idle, so this call starts a wineserver, which keeps the call's stderr and
            # may write its own reports there.
            env=env, stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.DEVNULL)
        self.lock = prefix.unix(r"C:\ProgramData\qk950-tool")
        deadline = time.monotonic() + 60
        while not os.path.isdir(self.lock):
            check(self.process.poll() is None, f"the program ended at once ({self.process.returncode})")
            check(time.monotonic() < deadline, "the program took no port lock within 60 s")
            time.sleep(0.2)

    def drain(self):
        try:
            while os.read(self.master, 4096):
                pass
        except OSError:
            pass

    def end(self):
        self.process.kill()
        self.process.wait()
        os.unlink(self.link)
        os.close(self.master)
        self.output.seek(0)
        return self.output.read().decode("utf-8", "replace")


def signed(path, ca):
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path], capture_output=True, text=True)
    return done.returncode == 0, done.stdout + done.stderr


def run(installer, ca):
    prefix = Prefix()
    try:
        started = time.monotonic()
        subprocess.run(["wineboot", "--init"], env=prefix.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600, check=True)
        subprocess.run(["wineserver", "--wait"], env=prefix.env, timeout=600)
        before = prefix.files()
        print(f"prefix ready in {time.monotonic() - started:.1f} s")

        if ca:
            ok, said = signed(installer, ca)
            check(ok, "the installer's signature does not verify:\n" + said)
        started = time.monotonic()
        status, _ = prefix.run(installer, "/S", "/LANG=ru")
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
        entry = {name: prefix.registry(UNINSTALL_KEY, name) for name in ("Publisher", "URLInfoAbout",
                                                                         "DisplayVersion")}
        check(all(entry.values()), f"the uninstall entry lacks some of {entry}")
        # The language chosen: for the program, and for the uninstaller, which reads it back.
        language = (prefix.registry(PROGRAM_KEY, "Language"), prefix.registry(PROGRAM_KEY, "Installer Language"))
        check(language[0] == "ru" and language[1] in (str(LANG_RUSSIAN), hex(LANG_RUSSIAN)),
              f"the Russian install recorded the language as {language}")
        if ca:
            for name in ("qk950-tool.exe", "qk950-tool.com", "Uninstall.exe"):
                ok, said = signed(os.path.join(folder, name), ca)
                check(ok, f"the installed {name}'s signature does not verify:\n" + said)

        # The installed program runs: its version, and a language catalog it was installed with.
        status, out = prefix.run(rf"{INSTALL_DIR}\qk950-tool.exe", "--version")
        check(status == 0 and out.startswith("qk950-tool "), f"the installed program said {out!r} ({status})")
        print(f"installed program: {out.strip()}")
        # Its console companion, which a shell runs for `qk950-tool`, answers for it.
        status, through = prefix.run(rf"{INSTALL_DIR}\qk950-tool.com", "--version")
        check(status == 0 and through == out, f"the installed qk950-tool.com said {through!r} ({status})")
        status, out = prefix.run(rf"{INSTALL_DIR}\qk950-tool.exe", "--language",
                                 rf"{INSTALL_DIR}\{catalogs[0]}", "--help")
        check(status == 0 and out, f"the installed program with {catalogs[0]} said {out!r} ({status})")

        # The technician's settings profile is theirs: it outlives the program.
        profile = os.path.join(prefix.unix(r"C:\users"), getpass.getuser(), "AppData", "Local", "qk950-tool")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "back.pro"), "wb") as f:
            f.write("\ufeffFRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n".encode("utf-16-le"))

        # While the program runs, an upgrade and an uninstall change nothing and say so by their status.
        image = os.path.join(prefix.root, "drive_c", "image.dfu")
        with open(image, "wb") as f:
            f.write(b"\x55" * 4096)
        program = os.path.join(folder, "qk950-tool.exe")
        with open(program, "rb") as f:
            installed = f.read()
        copy = RunningCopy(prefix, r"C:\image.dfu")
        try:
            status, _ = prefix.run(installer, "/S", idle=False)
            check(status == 2, f"an upgrade over the running program ended with status {status}")
            check(copy.process.poll() is None, f"the program ended early ({copy.process.returncode})")
            # In place (_?=): the uninstaller's status is its own, not that of a copy it started. It reads the
            # folder unquoted to the line's end, so it goes word by word (wine would quote it whole).
            status, _ = prefix.run(rf"{INSTALL_DIR}\Uninstall.exe", "/S", *f"_?={INSTALL_DIR}".split(" "),
                                   idle=False)
            check(status == 2, f"an uninstall under the running program ended with status {status}")
            with open(program, "rb") as f:
                check(f.read() == installed, "the running program's file was replaced")
            check(os.path.isfile(os.path.join(folder, "Uninstall.exe")), "the refused uninstall removed files")
        finally:
            said = copy.end()
        check("Выберите опцию" in said, "after a Russian install the program spoke:\n" + said)
        os.remove(image)
        print("the running program was left alone by an upgrade and an uninstall")

        started = time.monotonic()
        status, _ = prefix.run(rf"{INSTALL_DIR}\Uninstall.exe", "/S")
        check(status == 0, f"the silent uninstall ended with status {status}")
        print(f"silent uninstall in {time.monotonic() - started:.1f} s")
        status, _ = prefix.run("reg", "query", UNINSTALL_KEY)
        check(status != 0, "the uninstall entry is still in the registry")
        status, _ = prefix.run("reg", "query", PROGRAM_KEY)
        check(status != 0, "the program's registry key is still there")
        check(os.path.isfile(os.path.join(profile, "back.pro")), "the uninstaller removed the settings profile")
        shutil.rmtree(profile)
        left = sorted(f for f in prefix.files() - before if "qk950" in f.lower() or PRODUCT in f)
        check(not left, f"left behind: {left}")
        check(not os.path.exists(folder), f"{INSTALL_DIR} is still there")
        check(not os.path.exists(menu), "the Start-menu folder is still there")
    finally:
        prefix.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca", help="the certificate the programs must be signed with")
    parser.add_argument("installer")
    args = parser.parse_args()
    try:
        run(os.path.abspath(args.installer), args.ca and os.path.abspath(args.ca))
    except (Failure, subprocess.TimeoutExpired, subprocess.CalledProcessError) as e:
        print(f"FAIL installer: {e}", file=sys.stderr)
        return 1
    print("PASS installer: silent install in Russian, the installed program runs, a running copy is left alone, "
          "silent uninstall leaves nothing behind")
    return 0


if __name__ == "__main__":
    sys.exit(main())
