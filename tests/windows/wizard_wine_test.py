#!/usr/bin/env python3
"""The Windows program's windows driven for real: qk950-tool.exe under wine on Xvfb against qk950-sim, whose
pseudo-terminal is mapped as the COM port COM7.

    wizard_wine_test.py mode0|mode1|mode2|main-window|silence|fit

Each mode runs from the main window to its finish page and checks what reached the tracker; main-window checks
the system-menu entry, the manifest and the port list rebuilt on device changes. Every page is
photographed to $QK_WINDOWS_BUILD_DIR/screenshots/wine-<test>-<page>.png.

The program runs in wine's virtual desktop, which draws the title bars as Windows does; its windows are then no
X windows of their own, so window-probe.exe (built beside the program) finds and drives them by title and label.
The X server, the simulator and the run of one test come from tests/gui/x_session.py, as for the Linux windows.
Environment: QK_WINDOWS_BUILD_DIR (qk950-tool.exe, window-probe.exe), QK_BUILD_DIR (the Linux build's
qk950-sim), WINEPREFIX (optional: a prefix to use instead of a fresh one in the Windows build folder).
"""

import fcntl
import getpass
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from wizard_windows_test import RESTORE_LINES, text_of  # noqa: E402
from x_session import Failure, XSession, run_test  # noqa: E402

MAIN_TITLE = "QK-950 Firmware Upgrade Tool(1003081)"
PAGE_TITLE = "QK-950 Firmware Tool"
FILE_DIALOG_TITLE = "Open a firmware file for QK715"
PROBLEM_TITLES = ("Error!!", "Warning!")
ABOUT_ENTRY = "About QK_Firmware_Tool(&A)..."
NEXT, BROWSE, EXIT = "Дальше", "Обзор...", "Выход"
OPTIONS = {
    0: "Загрузка прошивки с сохранением настроек.",
    1: "Загрузка прошивки. Настройки трекера могут измениться.",
    2: "Восстановить настройки без обновления прошивки.",
}
FIRMWARE_LOADED, SETTINGS_RESTORED = "Прошивка загружена успешно!", "Настройки восстановлены успешно!"
COM_PORT = "COM7"
DESKTOP = "1024x768"


def prepare_prefix(prefix):
    """A wine prefix with a virtual desktop and wine's own fonts (Marlett draws the caption buttons, Tahoma is
    the dialogs' font). Made once and kept; runs that share it take turns through a lock."""
    stamp = os.path.join(prefix, ".qk950-ready-2")
    if os.path.exists(stamp):
        return
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", DISPLAY="")
    subprocess.run(["wineboot", "--init"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)
    for key, name, value in ((r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
                             (r"HKCU\Software\Wine\Explorer\Desktops", "Default", DESKTOP)):
        subprocess.run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    subprocess.run(["wineserver", "--wait"], env=env, timeout=120)
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    wine_fonts = "/usr/share/wine/fonts"
    for name in os.listdir(wine_fonts):
        if name.endswith(".ttf"):
            shutil.copy(os.path.join(wine_fonts, name), fonts)
    if not os.path.exists(os.path.join(fonts, "marlett.ttf")):
        raise Failure("no marlett.ttf in /usr/share/wine/fonts (install fonts-wine)")
    # Windows links its dialog fonts to SimSun for Chinese; here the CJK font Debian installs stands in for it.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", "SimSun", "/d",
                    "WenQuanYi Micro Hei", "/f"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    subprocess.run(["wineserver", "--wait"], env=env, timeout=120)
    open(stamp, "w").close()


class WineSession(XSession):
    """Xvfb, qk950-sim, and qk950-tool.exe under wine for one run, with the means to drive and photograph."""

    def __init__(self, name, sim_args):
        self.win_build = os.environ["QK_WINDOWS_BUILD_DIR"]
        super().__init__(name, sim_args, os.environ["QK_BUILD_DIR"], os.path.join(self.win_build, "screenshots"),
                         ("wine",))
        self.prefix = os.environ.get("WINEPREFIX") or os.path.join(self.win_build, "wine-gui-prefix")
        self.lock = None

    # --- processes -------------------------------------------------------------------------------------------

    def env(self):
        return dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY=self.display or "",
                    LANG="C.UTF-8", LC_ALL="C.UTF-8", QK950_EXTRA_PORTS=COM_PORT,
                    WINEDLLOVERRIDES="mscoree,mshtml=")

    def profile_folder(self):
        return os.path.join(self.prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local", "qk950-tool")

    def start(self, profile_lines=None, tool_args=(), dpi=96):
        os.makedirs(self.prefix, exist_ok=True)
        # One run at a time in a prefix: its desktop, its COM7 and its settings profile are shared.
        self.lock = open(os.path.join(self.prefix, ".qk950-lock"), "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        prepare_prefix(self.prefix)
        subprocess.run(["wineserver", "--kill"], env=self.env(), timeout=60)
        # The screen's dots per inch, as the display settings set them; every run sets it, so none inherits
        # another's.
        for key in (r"HKCU\Control Panel\Desktop", r"HKCC\Software\Fonts"):
            subprocess.run(["wine", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                           env=self.env(), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=120)
        # The desktop that came up for it has no display; the program's must.
        subprocess.run(["wineserver", "--kill"], env=self.env(), timeout=60)
        shutil.rmtree(self.profile_folder(), ignore_errors=True)
        if profile_lines is not None:
            os.makedirs(self.profile_folder())
            with open(os.path.join(self.profile_folder(), "back.pro"), "wb") as f:
                f.write(b"\xff\xfe" + "".join(line + "\r\n" for line in profile_lines).encode("utf-16-le"))
        self.start_xvfb()
        self.start_sim()
        com = os.path.join(self.prefix, "dosdevices", COM_PORT.lower())
        if os.path.lexists(com):
            os.remove(com)
        os.symlink(self.link, com)
        self.tool = self._spawn(["wine", os.path.join(self.win_build, "qk950-tool.exe"), *tool_args], env=self.env(),
                                cwd=self.tmp, stdout=self.logs["wine"], stderr=subprocess.STDOUT)

    def close(self):
        if self.display:
            subprocess.run(["wineserver", "--kill"], env=self.env(), timeout=60)
        super().close()
        com = os.path.join(self.prefix, "dosdevices", COM_PORT.lower())
        if os.path.islink(com):
            os.remove(com)
        if self.lock:
            self.lock.close()

    # --- windows ---------------------------------------------------------------------------------------------

    def probe(self, *args, check=True):
        # Output to a file, not a pipe: the wine processes the call may start (the desktop, services) keep a
        # pipe open long after the probe has ended.
        with tempfile.TemporaryFile() as output:
            done = subprocess.run(["wine", os.path.join(self.win_build, "window-probe.exe"), *map(str, args)],
                                  env=self.env(), stdout=output, stderr=subprocess.DEVNULL, timeout=60)
            output.seek(0)
            out = output.read().decode("utf-8", "replace").replace("\r\n", "\n")
        if check and done.returncode != 0:
            raise Failure(f"window-probe {' '.join(map(str, args))}: {out.strip() or done.returncode}")
        return [line for line in out.split("\n") if line]

    def top_windows(self):
        """(hwnd, (left, top, right, bottom), title, class) of each visible top-level window."""
        found = []
        for line in self.probe("list"):
            hwnd, rect, window_class, title = line.split("\t", 3)
            found.append((hwnd, tuple(int(v) for v in rect.split(",")), title, window_class))
        return found

    def _check(self, windows):
        for window in windows:
            hwnd, title = window[0], window[2]
            if title in PROBLEM_TITLES:
                self.screenshot(window, "unexpected-box")
                texts = [line.split("\t")[2] for line in self.probe("children", hwnd, check=False) if
                         line.count("\t") == 2]
                raise Failure(f"a box {title!r} appeared: {texts}")
        if self.tool.poll() is not None:
            raise Failure(f"qk950-tool.exe ended early with status {self.tool.returncode}")

    def wait_window(self, title, seconds, what):
        """The first visible window titled `title` that this run has not met before."""

        def fresh():
            windows = self.top_windows()
            self._check(windows)
            for window in windows:
                if window[2] == title and window[0] not in self.seen:
                    return window
            return None

        window = self._until(fresh, seconds, f"{what} did not appear within {seconds} s")
        self.seen.add(window[0])
        return window

    def wait_gone(self, window, seconds, what):
        def gone():
            windows = self.top_windows()
            self._check(windows)
            return all(w[0] != window[0] for w in windows)

        self._until(gone, seconds, f"{what} did not end within {seconds} s")

    def texts(self, window):
        return [line.split("\t")[2] for line in self.probe("children", window[0]) if line.count("\t") == 2]

    def click(self, window, label):
        self.probe("click", window[0], label)

    def screenshot(self, window, page):
        path = os.path.join(self.shots, f"wine-{self.name}-{page}.png")
        if os.path.exists(path):
            os.remove(path)
        left, top, right, bottom = window[1]
        desktop = subprocess.run(["xdotool", "search", "--name", "Wine desktop"], capture_output=True, text=True,
                                 env=dict(os.environ, DISPLAY=self.display), timeout=30).stdout.split()
        if not desktop:
            raise Failure("wine's virtual desktop is not there")
        subprocess.run(["import", "-window", desktop[0], "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                        "+repage", path], env=dict(os.environ, DISPLAY=self.display), timeout=30)
        # A plain page compresses to little more than a kilobyte; an empty picture to a few hundred bytes.
        if not os.path.exists(path) or os.path.getsize(path) < 1000:
            raise Failure(f"no usable screenshot {path}")
        return path

    def settle(self):
        # Time for the program to paint what it just showed; pictures taken earlier can be blank.
        time.sleep(0.6)

    # --- the wizard --------------------------------------------------------------------------------------------

    def main_window(self):
        main = self.wait_window(MAIN_TITLE, 90, "the main window")
        self.settle()
        return main

    def ports(self, main):
        """The ports of the main window's list (each line is the port, then the device's name), and the one
        selected."""
        choices = self.probe("choices", main[0])
        names = [c[1:].split("  ")[0] for c in choices]
        selected = [n for c, n in zip(choices, names) if c.startswith("*")]
        return names, selected[0] if selected else None

    def choose_port(self, main):
        # The list is built beside the window, which is shown first.
        names = self._until(lambda: COM_PORT in self.ports(main)[0] and self.ports(main)[0], 20,
                            f"{COM_PORT} did not appear in the port list: {self.ports(main)[0]}")
        self.probe("choose", main[0], names.index(COM_PORT))
        time.sleep(0.3)

    def option(self, mode):
        option = self.wait_window(PAGE_TITLE, 20, "the option page")
        self.settle()
        self.click(option, OPTIONS[mode])
        time.sleep(0.3)
        self.screenshot(option, "option")
        self.click(option, NEXT)
        self.wait_gone(option, 10, "the option page")

    def file_page(self, image_unix, image_windows):
        page = self.wait_window(PAGE_TITLE, 20, "the file page")
        self.settle()
        self.screenshot(page, "file")
        self.click(page, BROWSE)
        dialog = self.wait_window(FILE_DIALOG_TITLE, 30, "the file dialog")
        self.settle()
        self.screenshot(dialog, "file-dialog")
        self.probe("file-name", dialog[0], image_windows)
        self._until(lambda: all(w[0] != dialog[0] for w in self.top_windows()), 20, "the file dialog did not close")
        self.settle()
        if image_windows not in self.texts(page):
            raise Failure(f"the file page does not show the chosen file: {self.texts(page)}")
        self.screenshot(page, "file-chosen")
        self.click(page, NEXT)
        self.wait_gone(page, 10, "the file page")

    def shown(self, window):
        """The window's texts as one line: a label's wrapped lines come from the probe one per line."""
        lines = self.probe("children", window[0])
        return " ".join(line.split("\t", 2)[2] if line.count("\t") >= 2 else line for line in lines).split()

    def working_page(self, name, seconds, shoot_after=0.5, says=None):
        page = self.wait_window(PAGE_TITLE, 60, f"the {name} page")
        time.sleep(shoot_after)
        self.screenshot(page, name)
        if says is not None:
            shown = " ".join(self.shown(page))
            if says not in shown:
                raise Failure(f"the {name} page does not say {says!r}: {shown}")
        self.wait_gone(page, seconds, f"the {name} page")

    def finish(self, text):
        page = self.wait_window(PAGE_TITLE, 60, "the finish page")
        self.settle()
        self.screenshot(page, "finish")
        shown = [t for t in self.texts(page) if t in (FIRMWARE_LOADED, SETTINGS_RESTORED)]
        if shown != [text]:
            raise Failure(f"the finish page shows {shown}, expected {[text]}")
        self.click(page, EXIT)
        self.expect_exit(0, 30, "Exit on the finish page")


def windows_path(unix_path):
    """The path under which wine's programs see a file of the Linux side (drive Z: is the root)."""
    return "Z:" + unix_path.replace("/", "\\")


def sample_image(s):
    image = os.path.join(s.tmp, "sample firmware.dfu")
    # Not a whole number of 1 KiB blocks, so the last block's padding must not reach the tracker.
    data = hashlib.sha256(b"qk950").digest() * (41000 // 32) + b"\x1a\x00\xff"
    with open(image, "wb") as f:
        f.write(data)
    return image, data


def check_image(summary, image, data):
    images = summary["images"]
    if len(images) != 1:
        raise Failure(f"the tracker received {len(images)} images, expected 1")
    got = images[0]
    if got["size"] != len(data) or got["sha256"] != hashlib.sha256(data).hexdigest() or not got["complete"]:
        raise Failure(f"image received: size {got['size']} complete {got['complete']}; sent {len(data)} bytes")
    # The header block carries the chosen file's full path as the sender writes every path: "/" for "\\" and
    # A to Z in lower case.
    sent = "".join(c.lower() if "A" <= c <= "Z" else c for c in windows_path(image)).replace("\\", "/")
    if got["headerPath"] != sent:
        raise Failure(f"header block path {got['headerPath']!r}, expected {sent!r}")


def run_mode2(s):
    s.start(profile_lines=RESTORE_LINES)
    main = s.main_window()
    s.choose_port(main)
    s.screenshot(main, "main")
    s.click(main, NEXT)
    s.option(2)
    s.working_page("restart", 30)
    s.working_page("restore", 30, shoot_after=1.5)
    s.finish(SETTINGS_RESTORED)
    summary = s.stop_sim()
    received = [text_of(line) for line in summary["restoreLines"]]
    if received != RESTORE_LINES:
        raise Failure(f"the tracker received {received}, expected {RESTORE_LINES}")
    if summary["images"]:
        raise Failure("restoring the settings sent a firmware image")


def start_upgrade(s, mode):
    """From the start to the file page's Next with the sample image, in an upgrade mode: the image and its
    bytes."""
    s.start()
    image, data = sample_image(s)
    main = s.main_window()
    s.choose_port(main)
    s.click(main, NEXT)
    s.option(mode)
    s.file_page(image, windows_path(image))
    return image, data


def run_mode1(s):
    image, data = start_upgrade(s, 1)
    s.working_page("bootloader", 60)
    s.working_page("upload", 90, shoot_after=1.5)
    s.working_page("restart", 60)
    s.finish(FIRMWARE_LOADED)
    summary = s.stop_sim()
    check_image(summary, image, data)
    if summary["restoreLines"]:
        raise Failure("the firmware-only mode sent restore lines")


def run_mode0(s):
    image, data = start_upgrade(s, 0)
    # Before the upload the first step only looks for the tracker; after it, the tracker restarts.
    s.working_page("restart-before", 60, says="Шаг 1 из 6: Поиск трекера")
    s.working_page("backup", 60, shoot_after=0)
    s.working_page("bootloader", 60)
    s.working_page("upload", 90, shoot_after=1.5)
    s.working_page("restart-after", 60, says="Шаг 5 из 6: Перезапуск трекера")
    s.working_page("restore", 60, shoot_after=1.5)
    s.finish(FIRMWARE_LOADED)
    summary = s.stop_sim()
    check_image(summary, image, data)
    # What was backed up is what came back: the profile's lines, each once, in order.
    profile = os.path.join(s.profile_folder(), "back.pro")
    if not os.path.exists(profile):
        raise Failure(f"no settings profile at {profile}")
    with open(profile, "rb") as f:
        saved = [line for line in f.read().decode("utf-16").splitlines() if line]
    received = [text_of(line) for line in summary["restoreLines"]]
    if not saved or received != saved:
        raise Failure(f"the tracker received {received}; the profile holds {saved}")


def run_silence(s):
    """A bootloader that never answers: from 5 s on, the page says under its bar what it waits for and what to
    check, and counts the tries, the count growing as the tries go on."""
    start_upgrade(s, 1)
    page = s.wait_window(PAGE_TITLE, 60, "the bootloader page")
    opened = time.monotonic()

    def note():
        shown = " ".join(s.shown(page))
        tries = re.search(r"Ответа пока нет \(0:\d\d, попыток: (\d+)\)", shown)
        if "Ожидается ответ загрузчика трекера." not in shown or not tries:
            return None
        return shown, int(tries.group(1))

    shown, tries = s._until(note, 15, "no note of the silence on the bootloader page within 15 s")
    waited = time.monotonic() - opened
    if waited < 4.5:
        raise Failure(f"the silence was told after {waited:.1f} s, before 5 s of it: {shown}")
    if "провод ACC" not in shown:
        raise Failure(f"the note does not say what to check: {shown}")
    s.screenshot(page, "silence")
    later = s._until(lambda: (n := note()) and n[1] > tries and n, 15, f"the tries stayed at {tries}")
    print(f"silence told after {waited:.1f} s with {tries} tries; later {later[1]} tries")


def run_main_window(s):
    s.start()
    main = s.main_window()
    s.screenshot(main, "main")
    # One set of windows: a second start brings the first forward and ends; the terminal front end is not
    # refused meanwhile.
    second = subprocess.run(["wine", os.path.join(s.win_build, "qk950-tool.exe")], env=s.env(), cwd=s.tmp,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if second.returncode != 0:
        raise Failure(f"a second start ended with {second.returncode}: {second.stderr[-300:]!r}")
    mains = [w for w in s.top_windows() if w[2] == MAIN_TITLE]
    if len(mains) != 1:
        raise Failure(f"{len(mains)} main windows after a second start")
    listing = subprocess.run(["wine", os.path.join(s.win_build, "qk950-tool.exe"), "--list-ports"], env=s.env(),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if COM_PORT not in listing.stdout:
        raise Failure(f"--list-ports beside the running windows: {listing.stdout!r} {listing.stderr[-300:]!r}")
    manifest = "\n".join(s.probe("manifest", windows_path(os.path.join(s.win_build, "qk950-tool.exe"))))
    for wanted in ("Microsoft.Windows.Common-Controls", "PerMonitorV2"):
        if wanted not in manifest:
            raise Failure(f"the program's manifest does not name {wanted}:\n{manifest}")

    # The system menu, opened as Alt+Space opens it, ends with the entry; chosen (Up from the first entry wraps
    # to it), it opens the option page, whose choice is kept with no page after it.
    s.probe("system-command", main[0], 0xF100, 32)
    menu = s._until(lambda: [w for w in s.top_windows() if w[3] == "#32768"], 20, "the system menu did not open")[0]
    time.sleep(0.3)
    left, top = main[1][0], main[1][1]
    s.screenshot((menu[0], (left, top, max(main[1][2], menu[1][2]), max(main[1][3], menu[1][3]))), "system-menu")
    s.probe("key", menu[0], "up")
    time.sleep(0.3)
    s.probe("key", menu[0], "return")
    option = s.wait_window(PAGE_TITLE, 20, "the option page from the system menu's entry")
    s.settle()
    s.screenshot(option, "about-option")
    s.click(option, NEXT)
    s.wait_gone(option, 10, "the option page")
    time.sleep(1)
    if [w for w in s.top_windows() if w[2] == PAGE_TITLE]:
        raise Failure("a page followed the option page opened from the system menu")

    # The list opens on the simulated tracker's port (an adapter, as a USB one would be), not on a built-in one.
    names, selected = s._until(lambda: s.ports(main)[0] and s.ports(main), 20, "the port list stayed empty")
    if selected != COM_PORT:
        raise Failure(f"the list opens on {selected}, expected the adapter {COM_PORT}: {names}")

    # A new port appears on the second device-change notification, not on the first; so does its removal. The
    # list is built again away from the window's thread, so the notification returns at once.
    def ports():
        return s.ports(main)[0]

    def device_change():
        started = time.monotonic()
        s.probe("device-change", main[0])
        return time.monotonic() - started

    before = ports()
    s.probe("serial-port", "add", r"\Device\QkTest", "COM9")
    s.probe("serial-port", "add", r"\Device\Serial12", "COM12")
    try:
        device_change()
        time.sleep(1.5)
        if ports() != before:
            raise Failure(f"the list changed on the first notification: {ports()}")
        print(f"device change handled by the window in {device_change():.3f} s (wine's round trip included)")
        s._until(lambda: "COM9" in ports() and "COM12" in ports(), 10,
                 f"COM9 and COM12 are not listed after the second notification: {ports()}")
        # In number order, not as text (where COM12 would come before COM7).
        numbered = [p for p in ports() if p.startswith("COM") and p[3:].isdigit()]
        if numbered != sorted(numbered, key=lambda p: int(p[3:])):
            raise Failure(f"the ports are not in number order: {ports()}")
        s.screenshot(main, "main-new-port")
        # The port used last is preselected once it is there (a run writes it; here it is put in its place).
        os.makedirs(s.profile_folder(), exist_ok=True)
        with open(os.path.join(s.profile_folder(), "last-port"), "w") as f:
            f.write("COM12\n")
        device_change()
        device_change()
        s._until(lambda: s.ports(main)[1] == "COM12", 10, f"COM12, used last, is not preselected: {s.ports(main)}")
    finally:
        s.probe("serial-port", "remove", r"\Device\QkTest", check=False)
        s.probe("serial-port", "remove", r"\Device\Serial12", check=False)
    device_change()
    device_change()
    s._until(lambda: "COM9" not in ports(), 10, f"COM9 is still listed after it went: {ports()}")


def catalog(language):
    """msgid -> msgstr of a shipped catalog (the one-line entries, which the window texts are)."""
    texts, msgid = {}, None
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", f"{language}.po"),
              encoding="utf-8") as f:
        for line in f:
            if line.startswith("msgid \""):
                msgid = json.loads(line[6:])
            elif line.startswith("msgstr \"") and msgid:
                texts[msgid] = json.loads(line[7:]) or msgid
                msgid = None
    return texts


def run_fit(s):
    """Every label, button and option of the main window and the first pages fits its text, in each language at
    96 and 144 dots per inch (the probe draws each text in its control's font)."""
    misfits = []
    for language in ("ru", "en", "zh_CN"):
        texts = {} if language == "ru" else catalog(language)

        def tr(text):
            return texts.get(text, text)

        for dpi in (96, 144):
            name = f"{language}-{dpi}"
            if s.display:  # one session per start: the one before is ended first
                s.close()
                s.__init__(s.name, s.sim_args)
            s.start(tool_args=["--language", language], dpi=dpi)

            def check(window, page):
                s.screenshot(window, f"{name}-{page}")
                result = s.probe("fits", window[0], check=False)
                misfits.extend(f"{name} {page}: {line}" for line in result if line.startswith("misfit"))

            main = s.wait_window(tr(MAIN_TITLE), 90, f"the main window ({name})")
            s.settle()
            check(main, "main")
            s._until(lambda: s.ports(main)[0], 20, "the port list stayed empty")
            s.click(main, tr(NEXT))
            option = s.wait_window(tr(PAGE_TITLE), 20, f"the option page ({name})")
            s.settle()
            check(option, "option")
            s.click(option, tr(OPTIONS[1]))
            s.click(option, tr(NEXT))
            s.wait_gone(option, 10, "the option page")
            page = s.wait_window(tr(PAGE_TITLE), 20, f"the file page ({name})")
            s.settle()
            s.settle()
            check(page, "file")
    if misfits:
        raise Failure("texts that do not fit their controls:\n" + "\n".join(misfits))


TESTS = {
    # The tracker's own restart time: the restore starts as soon as the port opens again, and a tracker still
    # starting would miss the first line.
    "mode0": (run_mode0, ["--settings", "4", "--baud", "115200"]),
    "mode1": (run_mode1, ["--baud", "115200", "--bootloader-delay", "1500", "--restart-delay", "1500"]),
    "mode2": (run_mode2, ["--settings", "3", "--restart-delay", "1500"]),
    "main-window": (run_main_window, []),
    "silence": (run_silence, ["--boot-answer", "never"]),
    "fit": (run_fit, []),
}



if __name__ == "__main__":
    sys.exit(run_test(TESTS, WineSession))
