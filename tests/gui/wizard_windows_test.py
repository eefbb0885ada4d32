#!/usr/bin/env python3
"""The windows driven for real: qk950-tool under Xvfb against qk950-sim, one upgrade mode per run.

    wizard_windows_test.py mode1|mode2|failure|languages|silence|smoke

mode2 restores a prepared settings profile; mode1 uploads a generated image picked in the file dialog; failure is
a refused upload; silence a bootloader that never answers; smoke the first pages and a confirmed close. Each page
is photographed to $QK_BUILD_DIR/screenshots/gui-<mode>-<page>.png, and what reached the tracker is checked
against the simulator's summary. Every child process (Xvfb, simulator, tool) is ended on every path.
"""

import hashlib
import os
import subprocess
import sys
import time

from x_session import Failure, XSession, run_test

MAIN_TITLE = "^QK-950 Firmware Upgrade Tool\\(1003081\\)$"
PAGE_TITLE = "^QK-950 Firmware Tool$"
FILE_DIALOG_TITLE = "^Open a firmware file for QK715$"
PROBLEM_TITLES = ("^Error!!$", "^Warning!$")

# The pages are 230 x 125 dialog units; the points below are the middles of their controls (res/pages.xrc).
PAGE_DU = (230, 125)
RIGHT_BUTTON = (195, 111)  # main window "Дальше", page "Отмена", finish page "Выход"
OK_BUTTON = (137, 111)  # "Дальше" of the option and file pages
RADIO = {0: (30, 31), 1: (30, 48), 2: (30, 65)}
BROWSE = (195, 47)
PORT_LIST = (93, 103)

# Settings the simulated tracker lists (three setting reports): the restore reads them back to verify.
RESTORE_LINES = [
    "FRS,FennicTekQK-715,1,0,A1=5*QQ!",
    "FRS,FennicTekQK-715,0,1,B2=7,C3=Москва*QQ!",
    "FRS,FennicTekQK-715,2,4,D4=1*QQ!",
]


class Session(XSession):
    """Xvfb, qk950-sim and qk950-tool for one run, and the means to drive and photograph the windows."""

    def __init__(self, name, sim_args):
        build = os.environ.get("QK_BUILD_DIR") or os.path.dirname(os.path.abspath(sys.argv[0]))
        super().__init__(name, sim_args, build, os.path.join(build, "screenshots"),
                         ("qk950-tool", "qk950-tool-out"))
        self.build = build
        self.state = os.path.join(self.tmp, "state")
        self.tool_args = []

    # --- processes -------------------------------------------------------------------------------------------

    def start(self):
        self.start_xvfb()
        self.start_sim()
        self.tool = self._spawn([os.path.join(self.build, "qk950-tool"), *self.tool_args], env=self.tool_env(),
                                cwd=self.tmp,
                                stdout=self.logs["qk950-tool-out"], stderr=self.logs["qk950-tool"])

    def tool_env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "QK950_EXTRA_PORTS": self.link,
            "XDG_STATE_HOME": self.state,
            # Keep GTK's recent-files list and caches out of the user's home.
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "LC_ALL": "C.UTF-8",
        })
        return env

    def sim_port_index(self):
        """Where the simulated port stands in the sorted list; real ports of the machine may come before it."""
        listing = subprocess.run([os.path.join(self.build, "qk950-tool"), "--list-ports"], env=self.tool_env(),
                                 capture_output=True, text=True, timeout=30).stdout
        ports = [line.split("\t")[0] for line in listing.splitlines() if line]
        if self.link not in ports:
            raise Failure(f"the simulated port is not listed: {ports}")
        return ports.index(self.link)

    # --- windows ---------------------------------------------------------------------------------------------

    def x(self, *args, check=False):
        env = dict(os.environ, DISPLAY=self.display)
        done = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            raise Failure(f"{' '.join(args)}: {done.stderr.strip()}")
        return done.stdout.strip()

    def windows(self, title):
        out = self.x("xdotool", "search", "--onlyvisible", "--name", title)
        return [w for w in out.split("\n") if w]

    def _check_alive_and_no_box(self):
        for title in PROBLEM_TITLES:
            for box in self.windows(title):
                self.screenshot(box, "unexpected-box")
                raise Failure(f"a box {title} appeared (see gui-{self.name}-unexpected-box.png)")
        if self.tool.poll() is not None:
            raise Failure(f"qk950-tool ended early with status {self.tool.returncode}")

    def wait_window(self, title, seconds, what):
        """The first visible window with `title` that this run has not met before."""

        def fresh():
            self._check_alive_and_no_box()
            for w in self.windows(title):
                if w not in self.seen:
                    return w
            return None

        window = self._until(fresh, seconds, f"{what} did not appear within {seconds} s")
        self.seen.add(window)
        return window

    def wait_gone(self, window, seconds, what):
        def gone():
            self._check_alive_and_no_box()
            return window not in self.windows(PAGE_TITLE)

        self._until(gone, seconds, f"{what} did not end within {seconds} s")

    def size(self, window):
        geometry = self.x("xdotool", "getwindowgeometry", window, check=True)
        for line in geometry.split("\n"):
            if "Geometry:" in line:
                w, h = line.split("Geometry:")[1].strip().split("x")
                return int(w), int(h)
        raise Failure(f"no geometry for window {window}: {geometry}")

    def click(self, window, point_du):
        w, h = self.size(window)
        px, py = int(w * point_du[0] / PAGE_DU[0]), int(h * point_du[1] / PAGE_DU[1])
        self.x("xdotool", "mousemove", "--window", window, str(px), str(py), "click", "1", check=True)

    def screenshot(self, window, page):
        path = os.path.join(self.shots, f"gui-{self.name}-{page}.png")
        if os.path.exists(path):
            os.remove(path)
        self.x("import", "-window", window, path)
        if not os.path.exists(path) or os.path.getsize(path) < 2000:
            raise Failure(f"no usable screenshot {path}")
        return path

    def settle(self):
        # Time for the toolkit to paint what it just mapped; pictures taken earlier can be blank.
        time.sleep(0.4)

    def finish(self, text, expect_exit=0):
        finish = self.wait_window(PAGE_TITLE, 30, "the finish page")
        self.settle()
        check_finish_text(self.screenshot(finish, "finish"), self.size(finish), text)
        self.click(finish, RIGHT_BUTTON)  # "Выход"
        self.expect_exit(expect_exit, 10, "Exit on the finish page")
        # The windows show their own bar: the transfer's per-KiB text must not reach the terminal.
        self.logs["qk950-tool-out"].seek(0)
        printed = self.logs["qk950-tool-out"].read()
        if "bytes of" in printed or "Sending" in printed:
            raise Failure("the windows printed the transfer's progress: " + printed[-300:])

    def finish_by_escape(self, text):
        """Escape on the finish page does what its close box does: back to the main window, program running."""
        finish = self.wait_window(PAGE_TITLE, 30, "the finish page")
        self.settle()
        check_finish_text(self.screenshot(finish, "finish"), self.size(finish), text)
        self.x("xdotool", "windowfocus", "--sync", finish, check=True)
        self.x("xdotool", "key", "Escape", check=True)
        self.wait_gone(finish, 5, "the finish page after Escape")
        self.settle()
        self._check_alive_and_no_box()
        if not self.windows(MAIN_TITLE):
            raise Failure("the main window did not come back after Escape on the finish page")

    def main_and_option(self, radio):
        main = self.wait_window(MAIN_TITLE, 20, "the main window")
        self.settle()
        # Pick the simulated tracker's port from the list's menu, counted from its first item (the list opens on
        # the port it prefers, which on a machine with a USB adapter is not the simulated one).
        index = self.sim_port_index()
        self.click(main, PORT_LIST)
        time.sleep(0.5)
        self.x("xdotool", "key", "Home", check=True)
        for _ in range(index):
            self.x("xdotool", "key", "Down", check=True)
        self.x("xdotool", "key", "Return", check=True)
        time.sleep(0.3)
        self.screenshot(main, "main")
        self.click(main, RIGHT_BUTTON)  # "Дальше"
        option = self.wait_window(PAGE_TITLE, 10, "the option page")
        self.settle()
        self.click(option, RADIO[radio])
        time.sleep(0.2)
        self.screenshot(option, "option")
        self.click(option, OK_BUTTON)
        self.wait_gone(option, 5, "the option page")

    def working_page(self, name, seconds, shoot_after=0.3):
        page = self.wait_window(PAGE_TITLE, 20, f"the {name} page")
        time.sleep(shoot_after)
        self.screenshot(page, name)
        self.wait_gone(page, seconds, f"the {name} page")


FINISH_TEXTS = ("Прошивка загружена успешно!", "Настройки восстановлены успешно!")


def ink_width(*convert_args):
    done = subprocess.run(["convert", *convert_args, "-fuzz", "30%", "-trim", "-format", "%w", "info:"],
                          capture_output=True, text=True, timeout=30)
    return int(done.stdout.strip() or 0)


def check_finish_text(shot, size, text):
    """The finish page's texts share one place and differ in length: the width of the ink there tells which
    one is shown. Each candidate is drawn with the toolkit's usual font for comparison."""
    w, h = size
    band = f"{w}x{h * 25 // PAGE_DU[1]}+0+{h * 25 // PAGE_DU[1]}"  # 25 to 50 dialog units down
    shown = ink_width(shot, "-crop", band, "+repage")
    drawn = {t: ink_width("-density", "96", "-pointsize", "10", "-font", "DejaVu-Sans", f"label:{t}")
             for t in FINISH_TEXTS}
    nearest = min(drawn, key=lambda t: abs(drawn[t] - shown))
    if nearest != text or abs(shown - drawn[text]) > drawn[text] * 0.08:
        raise Failure(f"the finish page's text is {shown} px wide; {drawn} px for the candidates, "
                      f"expected {text!r} (see {shot})")


def text_of(line):
    """The simulator writes each received byte as one character; the line's text is in the tracker's code page,
    Windows-1251, whatever the locale."""
    return line.encode("latin-1").decode("cp1251")


def write_profile(state, lines):
    folder = os.path.join(state, "qk950-tool")
    os.makedirs(folder, mode=0o700)
    with open(os.path.join(folder, "back.pro"), "wb") as f:
        f.write(b"\xff\xfe" + "".join(line + "\r\n" for line in lines).encode("utf-16-le"))


def run_mode2(s):
    write_profile(s.state, RESTORE_LINES)
    s.start()
    s.main_and_option(radio=2)
    s.working_page("restart", 20)
    s.working_page("restore", 20, shoot_after=1.5)
    s.finish_by_escape("Настройки восстановлены успешно!")
    summary = s.stop_sim()
    received = [text_of(line) for line in summary["restoreLines"]]
    if received != RESTORE_LINES:
        raise Failure(f"the tracker received {received}, expected {RESTORE_LINES}; summary: {summary}")
    if summary["images"]:
        raise Failure("restoring the settings sent a firmware image")


def choose_image(s, image):
    """The file page: the image typed into the file dialog, then Next."""
    file_page = s.wait_window(PAGE_TITLE, 10, "the file page")
    s.settle()
    s.screenshot(file_page, "file")
    s.click(file_page, BROWSE)
    dialog = s.wait_window(FILE_DIALOG_TITLE, 15, "the file dialog")
    s.settle()
    s.x("xdotool", "windowfocus", "--sync", dialog, check=True)
    # A typed "/" opens the dialog's location field with it.
    s.x("xdotool", "type", "--delay", "20", image, check=True)
    time.sleep(0.5)
    s.screenshot(dialog, "file-dialog")
    s.x("xdotool", "key", "Return", check=True)
    s._until(lambda: dialog not in s.windows(FILE_DIALOG_TITLE), 10, "the file dialog did not close")
    s.settle()
    s.screenshot(file_page, "file-chosen")
    s.click(file_page, OK_BUTTON)  # "Дальше": enabled only after a file was chosen
    s.wait_gone(file_page, 5, "the file page (was \"Дальше\" still disabled?)")


def status_band(shot, size):
    """The part of a working page under its bar: the step and the figures (65 to 100 dialog units down)."""
    w, h = size
    out = shot + ".band.png"
    subprocess.run(["convert", shot, "-crop", f"{w}x{h * 35 // PAGE_DU[1]}+0+{h * 65 // PAGE_DU[1]}", "+repage",
                    out], check=True, timeout=30)
    return out


def images_differ(a, b):
    done = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True, timeout=30)
    return float((done.stderr.strip().split() or ["0"])[0]) > 0


def run_mode1(s):
    image = os.path.join(s.tmp, "sample firmware.dfu")
    # Not a whole number of 1 KiB blocks, so the last block's padding must not reach the tracker.
    data = hashlib.sha256(b"qk950").digest() * (41000 // 32) + b"\x1a\x00\xff"
    with open(image, "wb") as f:
        f.write(data)
    s.start()
    s.main_and_option(radio=1)
    choose_image(s, image)

    s.working_page("bootloader", 30)
    upload = s.wait_window(PAGE_TITLE, 20, "the upload page")
    time.sleep(1.5)
    first = status_band(s.screenshot(upload, "upload"), s.size(upload))
    # Return, Return: a technician's keys meant for another window must not end the upload.
    s.x("xdotool", "windowfocus", "--sync", upload, check=True)
    s.x("xdotool", "key", "Return", check=True)
    time.sleep(0.3)
    s.x("xdotool", "key", "Return", check=True)
    time.sleep(1.0)
    s._check_alive_and_no_box()
    second = status_band(s.screenshot(upload, "upload-later"), s.size(upload))
    if not images_differ(first, second):
        raise Failure("the figures under the upload's bar did not change in 1.3 s (see gui-mode1-upload*.png)")
    s.wait_gone(upload, 60, "the upload page")
    s.working_page("restart", 30)
    s.finish("Прошивка загружена успешно!")
    summary = s.stop_sim()
    images = summary["images"]
    if len(images) != 1:
        raise Failure(f"the tracker received {len(images)} images, expected 1")
    got = images[0]
    want_sha = hashlib.sha256(data).hexdigest()
    if got["size"] != len(data) or got["sha256"] != want_sha or not got["complete"]:
        raise Failure(f"image received: size {got['size']} sha256 {got['sha256']} complete {got['complete']}; "
                      f"sent: size {len(data)} sha256 {want_sha}")
    if got["headerPath"] != image:
        raise Failure(f"header block path {got['headerPath']!r}, expected the chosen file {image!r}")
    if summary["restoreLines"]:
        raise Failure("the firmware-only mode sent restore lines")


def start_firmware_only(s, name):
    """From the start to the file page's Next of a firmware-only run, with a small image of the given name."""
    image = os.path.join(s.tmp, name)
    with open(image, "wb") as f:
        f.write(b"\x5a" * 5000)
    s.start()
    s.main_and_option(radio=1)
    choose_image(s, image)


def run_failure(s):
    """The tracker refuses every block: the error box, then the summary, whose default leads back to the main
    window with the program still running."""
    start_firmware_only(s, "refused.dfu")
    s.working_page("bootloader", 30)
    s.seen.update(s._until(lambda: s.windows(PAGE_TITLE), 20, "no upload page"))
    box = s._until(lambda: s.windows("^Error!!$"), 60, "no error box after the refused blocks")[0]
    s.settle()
    s.screenshot(box, "failure-box")
    s.x("xdotool", "windowfocus", "--sync", box, check=True)
    s.x("xdotool", "key", "Return", check=True)
    s._until(lambda: box not in s.windows("^Error!!$"), 10, "the error box did not close")
    pages = set(s.windows(PAGE_TITLE))
    summary = s._until(lambda: [w for w in s.windows(PAGE_TITLE) if w not in s.seen], 10, "no summary after the error")
    summary = summary[-1]
    s.settle()
    s.screenshot(summary, "failure-summary")
    if s.tool.poll() is not None:
        raise Failure("the program ended after the error box")
    s.x("xdotool", "windowfocus", "--sync", summary, check=True)
    s.x("xdotool", "key", "Return", check=True)  # the default: back to the main window
    s._until(lambda: not (set(s.windows(PAGE_TITLE)) & (pages | {summary})), 10, "the pages did not go")
    s.settle()
    if s.tool.poll() is not None:
        raise Failure(f"the program ended ({s.tool.returncode}) instead of going back to the main window")
    main = s.windows(MAIN_TITLE)
    if not main:
        raise Failure("the main window is not shown after the failure")
    s.screenshot(main[0], "failure-main")


def ink_rows(shot, size):
    """How many rows of the page's status area, under the bar, hold ink: it grows with each line of text."""
    band = status_band(shot, size)
    done = subprocess.run(["convert", band, "-fuzz", "30%", "-trim", "-format", "%h", "info:"], capture_output=True,
                          text=True, timeout=30)
    return int(done.stdout.strip() or 0)


def run_silence(s):
    """A bootloader that never answers: after 5 s the page tells, under its figures, what it waits for and what
    to check, so the text there grows by several lines. (Its words and the count of tries are read under wine,
    where a window's text can be read; here the lines are measured.)"""
    start_firmware_only(s, "silence.dfu")
    page = s.wait_window(PAGE_TITLE, 20, "the bootloader page")
    opened = time.monotonic()
    time.sleep(2)
    before = ink_rows(s.screenshot(page, "bootloader-asking"), s.size(page))
    time.sleep(max(0.0, opened + 7 - time.monotonic()))
    s._check_alive_and_no_box()
    after = ink_rows(s.screenshot(page, "silence"), s.size(page))
    if after < before * 2:
        raise Failure(f"the text under the bar took {before} rows at 2 s and {after} at 7 s: no note of the "
                      "silence (see gui-silence-*.png)")


def run_smoke(s):
    """The main window, the option page and the file page open; Cancel asks first: Return in the question goes
    on with the program, its "Закрыть программу" ends it with status 0."""
    s.start()
    main = s.wait_window(MAIN_TITLE, 20, "the main window")
    s.settle()
    s.screenshot(main, "main")
    s.click(main, RIGHT_BUTTON)  # "Дальше"
    option = s.wait_window(PAGE_TITLE, 10, "the option page")
    s.settle()
    s.screenshot(option, "option")
    s.click(option, OK_BUTTON)  # "Дальше" with the first option: the file page
    s.wait_gone(option, 5, "the option page")
    file_page = s.wait_window(PAGE_TITLE, 10, "the file page")
    s.settle()
    s.screenshot(file_page, "file")

    def question():
        s.click(file_page, RIGHT_BUTTON)  # "Отмена"
        return s._until(lambda: s.windows("^Warning!$"), 10, "Cancel did not ask before closing")[0]

    confirm = question()
    s.settle()
    s.screenshot(confirm, "confirm")
    # Return takes the default button, which goes on: the question closes and the program stays.
    s.x("xdotool", "windowfocus", "--sync", confirm, "key", "Return", check=True)
    time.sleep(1)
    if s.tool.poll() is not None:
        raise Failure(f"Return in the close question ended the program ({s.tool.returncode})")
    if s.windows("^Warning!$"):
        raise Failure("the close question stayed open after Return")
    confirm = question()
    s.settle()
    # "Закрыть программу" is the left-hand button of the question's bottom row.
    w, h = s.size(confirm)
    s.x("xdotool", "mousemove", "--window", confirm, str(w // 4), str(h - 15), "click", "1", check=True)
    s.expect_exit(0, 10, "a confirmed close")


def run_languages(s):
    """The main window (its port list) and the option page in each language, photographed."""
    titles = {"ru": (MAIN_TITLE, PAGE_TITLE), "en": (MAIN_TITLE, PAGE_TITLE),
              "zh_CN": ("^QK-950 固件升级工具\\(1003081\\)$", "^QK-950 固件工具$")}
    for language, (main_title, page_title) in titles.items():
        if s.tool:
            s.close()
            s.__init__(s.name, s.sim_args)
        s.tool_args = ["--language", language]
        s.start()
        main = s.wait_window(main_title, 20, f"the main window ({language})")
        s.settle()
        s.screenshot(main, f"{language}-main")
        s.click(main, RIGHT_BUTTON)  # Next
        option = s.wait_window(page_title, 10, f"the option page ({language})")
        s.settle()
        s.screenshot(option, f"{language}-option")


MODES = {
    # The restart takes long enough for its page to be photographed while it works.
    "mode2": (run_mode2, ["--settings", "3", "--restart-delay", "1500"]),
    # Paced like the real line, so the upload page is seen with its bar part-way.
    "mode1": (run_mode1, ["--baud", "115200", "--bootloader-delay", "1500", "--restart-delay", "1500"]),
    "failure": (run_failure, ["--nak-block", "1", "--nak-times", "-1"]),
    "languages": (run_languages, []),
    "silence": (run_silence, ["--boot-answer", "never"]),
    "smoke": (run_smoke, []),
}



if __name__ == "__main__":
    sys.exit(run_test(MODES, Session))
