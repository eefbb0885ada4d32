#!/usr/bin/env python3
"""Runs a Windows program under wine with a COM port whose far end echoes every byte.

A pseudo-terminal's slave is mapped as the port through $WINEPREFIX/dosdevices; the program gets its name in
QK_TEST_PORT.

    with_com_port.py COM7 -- PROGRAM [ARGS...]
"""
import os
import subprocess
import sys
import threading
import tty


def echo(master, stop):
    while not stop.is_set():
        try:
            data = os.read(master, 4096)
        except OSError:
            return
        if data:
            os.write(master, data)


def main():
    port, sep, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    if sep != "--" or not command:
        print(__doc__, file=sys.stderr)
        return 2
    master, slave = os.openpty()
    tty.setraw(slave)
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", port.lower())
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    stop = threading.Event()
    threading.Thread(target=echo, args=(master, stop), daemon=True).start()
    try:
        env = dict(os.environ, QK_TEST_PORT=port)
        return subprocess.run(command, env=env).returncode
    finally:
        stop.set()
        os.unlink(link)
        os.close(slave)


if __name__ == "__main__":
    sys.exit(main())
