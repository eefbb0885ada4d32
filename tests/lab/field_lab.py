#!/usr/bin/env python3
"""The field lab: the terminal wizard on a real kernel's serial drivers, against qk950-sim on this machine.

Debian's own kernel boots in QEMU from a small initramfs (busybox, udev, the USB serial modules and our
programs). The guest has a 16550 UART (8250 driver) and, plugged in per scenario, an FT232 adapter on xHCI
(ftdi_sio); both reach a qk950-sim on the host through QEMU's serial backend, which sets the guest's line
speed on the simulator's pseudo-terminal. Each scenario runs the tool in the guest as an ordinary user of the
dialout group and checks its exit status against what the simulator recorded: the image whole, the settings
lines restored, no byte at a wrong speed.

    field_lab.py --build BUILD [--cache DIR] [--runs N] [SCENARIO ...]
"""
import argparse
import glob
import gzip
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

KERNEL_META = "linux-image-amd64"
# The USB serial path in load order's roots; their dependencies are read from the modules themselves.
MODULES = ["xhci-pci", "ftdi_sio"]
UDEV_RULES = ["50-udev-default.rules", "60-serial.rules"]
GUEST_USER, GUEST_UID, DIALOUT_GID = "lab", 1000, 20
FT232_SERIAL = "QK950LAB"
BY_ID = f"/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_{FT232_SERIAL}-if00-port0"
UPLOAD_NAME = "Загрузка прошивки"
RESTORE_NAME = "Восстановление настроек"
FAILED_WRITE = "Couldn't write flash!!"
# Generous: a guest under TCG on a loaded machine is slow, and no step of the tool takes over 150 s.
BOOT_LIMIT = 180
KVM_INIT_LIMIT = 40
VERBOSE = bool(os.environ.get("QK950_LAB_VERBOSE"))
STEP_LIMIT = 300


class Failure(Exception):
    pass


class KnownFault(Failure):
    """A failure a known line fault explains; the lab reports it and goes on."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- the kernel

def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def kernel_package():
    """The versioned image package the meta package depends on, and its version, as apt knows them now."""
    try:
        depends = run(["apt-cache", "depends", KERNEL_META]).stdout
        name = re.search(r"Depends: (linux-image-[0-9][^\s]*)", depends).group(1)
        policy = run(["apt-cache", "policy", name]).stdout
        version = re.search(r"Candidate: (\S+)", policy).group(1)
        if version == "(none)":
            return None
        return name, version
    except (subprocess.CalledProcessError, AttributeError, FileNotFoundError):
        return None


def fetch_kernel(cache):
    """The kernel image and the folder of its modules, from the cache or fetched into it."""
    package = kernel_package()
    if package is None:
        cached = sorted(glob.glob(os.path.join(cache, "*", "done")))
        check(cached, f"apt knows no {KERNEL_META} (run apt-get update) and {cache} holds no kernel")
        folder = os.path.dirname(cached[-1])
        log(f"field lab: apt knows no {KERNEL_META}; using the cached {os.path.basename(folder)}")
    else:
        folder = os.path.join(cache, f"{package[0]}_{package[1]}")
        if not os.path.exists(os.path.join(folder, "done")):
            log(f"field lab: fetching {package[0]} {package[1]} into {folder}")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(cache, exist_ok=True)
            work = tempfile.mkdtemp(prefix="kernel-", dir=cache)
            try:
                run(["apt-get", "download", f"{package[0]}={package[1]}"], cwd=work)
                deb = glob.glob(os.path.join(work, "*.deb"))[0]
                tree = os.path.join(work, "tree")
                os.makedirs(tree)
                # Only the kernel and the USB drivers are kept: the whole tree is some 400 MB.
                tar = subprocess.Popen(["tar", "-x", "-C", tree, "--wildcards", "./boot/vmlinuz-*",
                                        "./lib/modules/*/kernel/drivers/usb/*"], stdin=subprocess.PIPE)
                subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=tar.stdin, check=True)
                tar.stdin.close()
                check(tar.wait() == 0, "unpacking the kernel package failed")
                os.makedirs(folder)
                os.rename(glob.glob(os.path.join(tree, "boot", "vmlinuz-*"))[0], os.path.join(folder, "vmlinuz"))
                os.rename(os.path.join(tree, "lib", "modules"), os.path.join(folder, "modules"))
                open(os.path.join(folder, "done"), "w").close()
            finally:
                shutil.rmtree(work, ignore_errors=True)
    version = os.listdir(os.path.join(folder, "modules"))[0]
    return os.path.join(folder, "vmlinuz"), os.path.join(folder, "modules", version), version


def module_info(path):
    """The name and the dependencies a module file declares in its .modinfo section."""
    with open(path, "rb") as f:
        data = f.read()
    fields = dict(re.findall(rb"(?:^|\0)(name|depends)=([^\0]*)", data))
    deps = [d for d in fields.get(b"depends", b"").decode().split(",") if d]
    return deps


def modules_in_order(tree):
    files = {os.path.basename(p)[:-3].replace("-", "_"): p
             for p in glob.glob(os.path.join(tree, "**", "*.ko"), recursive=True)}
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name in order:
            return
        check(name in files, f"module {name} is not in the kernel package's USB drivers")
        for dep in module_info(files[name]):
            visit(dep)
        order.append(name)

    for root in MODULES:
        visit(root)
    return [(name, files[name]) for name in order]


# ---------------------------------------------------------------- the initramfs

class Cpio:
    """A newc archive, the kernel's initramfs format."""

    def __init__(self):
        self.out = bytearray()
        self.ino = 1
        self.names = set()

    def _entry(self, name, mode, data=b""):
        name = name.lstrip("/")
        if name in self.names:
            return
        self.names.add(name)
        fields = [self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0]
        self.ino += 1
        self.out += b"070701" + b"".join(b"%08X" % v for v in fields) + name.encode() + b"\0"
        self.out += b"\0" * (-len(self.out) % 4)
        self.out += data
        self.out += b"\0" * (-len(self.out) % 4)

    def folder(self, name):
        parts = name.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self._entry("/".join(parts[:i]), stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self.folder(os.path.dirname(name.lstrip("/")) or ".")
        self._entry(name, stat.S_IFREG | mode, data)

    def copy(self, source, name=None):
        name = name or source
        if os.path.islink(source):
            # Keep the link and bring its target too, as ldd names libraries by their links.
            target = os.readlink(source)
            self.folder(os.path.dirname(name.lstrip("/")))
            self._entry(name, stat.S_IFLNK | 0o777, target.encode())
            resolved = os.path.join(os.path.dirname(source), target)
            return self.copy(resolved, os.path.join(os.path.dirname(name), target) if not target.startswith("/")
                             else target)
        with open(source, "rb") as f:
            self.file(name, f.read(), os.stat(source).st_mode & 0o777)

    def link(self, name, target):
        self.folder(os.path.dirname(name.lstrip("/")))
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def data(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.out)


def libraries(programs):
    found = set()
    for program in programs:
        out = run(["ldd", program]).stdout
        for path in re.findall(r"(/\S+) \(0x", out):
            found.add(path)
    return sorted(found)


def uses_iconv(program):
    out = subprocess.run(["nm", "-D", "--undefined-only", program], stdout=subprocess.PIPE, text=True).stdout
    return "iconv_open" in out


GUEST_INIT = r"""#!/bin/busybox sh
echo "@@INIT" >/dev/console
/bin/busybox mkdir -p /proc /sys /dev /run /tmp /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /run/udev
mount -t devpts devpts /dev/pts
chmod 1777 /tmp
chown GUEST_USER:GUEST_USER /home/GUEST_USER
/lib/systemd/systemd-udevd --daemon
for m in $(cat /lab/module-order); do insmod /lab/modules/$m.ko; done
udevadm trigger --action=add --type=subsystems
udevadm trigger --action=add --type=devices
udevadm settle --timeout=60
exec /lab/agent
"""

# Reads one command a line from the control port, runs it and frames what it printed and its status.
GUEST_AGENT = r"""#!/bin/sh
exec </dev/ttyS0 >/dev/ttyS0 2>&1
stty -echo
. /lab/guest.sh
echo "@@READY $(cut -d' ' -f1 /proc/uptime)"
while read -r id cmd; do
    (eval "$cmd") >/tmp/agent.out 2>&1
    rc=$?
    sed "s/^/@@O $id /" /tmp/agent.out
    echo "@@RC $id $rc"
done
"""

GUEST_FUNCTIONS = r"""
# The tool as the lab user: tool_start ID ARGS... in the background, tool_wait ID for its end.
as_user() {
    su -s /bin/sh GUEST_USER -c "cd /home/GUEST_USER && exec env HOME=/home/GUEST_USER LC_ALL=C.UTF-8 $*"
}
tool_start() {
    id=$1; shift
    rm -f /tmp/$id.rc
    (as_user /lab/qk950-tool "$@" </dev/null >/tmp/$id.out 2>/tmp/$id.err; echo $? >/tmp/$id.rc) &
}
tool_wait() {
    id=$1; n=0
    while [ ! -f /tmp/$id.rc ]; do sleep 0.2; n=$((n + 1)); [ $n -gt $((STEP_LIMIT * 5)) ] && echo timeout && return 1; done
    true
    echo "rc $(cat /tmp/$id.rc)"
    sed 's/^/out /' /tmp/$id.out | tr '\r' '\n' | grep -v '^$'
    sed 's/^/err /' /tmp/$id.err
}
# Waits until the tool's output shows PATTERN (an extended regex) or the tool ends.
tool_shows() {
    id=$1; pattern=$2; n=0
    until tr '\r' '\n' </tmp/$id.out | grep -Eq "$pattern"; do
        [ -f /tmp/$id.rc ] && echo "ended first" && return 1
        sleep 0.1; n=$((n + 1)); [ $n -gt $((STEP_LIMIT * 10)) ] && echo timeout && return 1
    done
    return 0
}
upload_at() { tool_shows $1 "UPLOAD_NAME +([$2-9][0-9]|100)%"; }
restore_at() { tool_shows $1 "RESTORE_NAME +$2"; }
image() { dd if=/dev/urandom of=/home/GUEST_USER/$1 bs=$2 count=1 2>/dev/null && chown GUEST_USER /home/GUEST_USER/$1 && sha256sum /home/GUEST_USER/$1; }
profile() { mkdir -p /home/GUEST_USER/.local/state/qk950-tool && cp /lab/back.pro /home/GUEST_USER/.local/state/qk950-tool/back.pro && chown -R GUEST_USER /home/GUEST_USER/.local; }
wait_node() { n=0; while [ ! -e $1 ]; do sleep 0.1; n=$((n + 1)); [ $n -gt 300 ] && echo "no $1" && return 1; done; return 0; }
wait_gone() { n=0; while [ -e $1 ]; do sleep 0.1; n=$((n + 1)); [ $n -gt 300 ] && echo "$1 stays" && return 1; done; return 0; }
"""

# The tracker holds as many settings as the profile lists, so that a restore can be checked back.
TRACKER_SETTINGS = ["--settings", "8"]
PROFILE_LINES = [
    "FRS,FennicTekQK-715,1,0,A1=5*QQ!",
    *[f"FRS,FennicTekQK-715,0,{i},B{i}={i * 10},C{i}=0*QQ!" for i in range(1, 9)],
    "FRS,FennicTekQK-715,2,9,D4=1*QQ!",
]


def build_initramfs(build, modules_tree, version, path):
    tool = os.path.join(build, "qk950-tool")
    programs = [tool, "/lib/systemd/systemd-udevd", "/bin/udevadm"]
    for p in programs:
        check(os.path.exists(p), f"{p} is missing")
    a = Cpio()
    for folder in ["proc", "sys", "dev", "run", "tmp", "etc", "root", "lab", f"home/{GUEST_USER}"]:
        a.folder(folder)
    a.copy("/bin/busybox")
    a.file("init", GUEST_INIT.replace("GUEST_USER", GUEST_USER).encode(), 0o755)
    a.file("lab/agent", GUEST_AGENT.encode(), 0o755)
    functions = (GUEST_FUNCTIONS.replace("GUEST_USER", GUEST_USER).replace("UPLOAD_NAME", UPLOAD_NAME)
                 .replace("RESTORE_NAME", RESTORE_NAME).replace("STEP_LIMIT", str(STEP_LIMIT)))
    a.file("lab/guest.sh", functions.encode())
    a.file("lab/back.pro", b"\xff\xfe" + "".join(line + "\r\n" for line in PROFILE_LINES).encode("utf-16-le"))
    a.copy(tool, "/lab/qk950-tool")
    for catalog in glob.glob(os.path.join(build, "qk950-tool.*.mo")):
        a.copy(catalog, "/lab/" + os.path.basename(catalog))
    a.copy("/lib/systemd/systemd-udevd")
    a.copy("/bin/udevadm")
    for lib in libraries(programs) + glob.glob("/lib/x86_64-linux-gnu/libnss_files.so*"):
        a.copy(lib)
    a.copy("/lib64/ld-linux-x86-64.so.2")
    for rule in UDEV_RULES:
        a.copy("/lib/udev/rules.d/" + rule)
    for hwdb in ["/lib/udev/hwdb.bin", "/etc/udev/hwdb.bin"]:
        if os.path.exists(hwdb):
            a.copy(hwdb)
    if os.path.isdir("/usr/lib/locale/C.utf8"):
        for f in glob.glob("/usr/lib/locale/C.utf8/**", recursive=True):
            if os.path.isfile(f):
                a.copy(f)
    if uses_iconv(tool):
        # A program that converts text through iconv needs the C library's modules; a minimal system
        # lacks them, which is a fault of its own. Given, so that the line's faults can be seen.
        log("field lab: the program uses iconv; the guest gets the C library's UTF-16 modules")
        gconv = "/usr/lib/x86_64-linux-gnu/gconv"
        for f in ["gconv-modules", "gconv-modules.cache", "UTF-16.so", "UTF-32.so", "UNICODE.so"]:
            if os.path.exists(os.path.join(gconv, f)):
                a.copy(os.path.join(gconv, f))
        for f in glob.glob(os.path.join(gconv, "gconv-modules.d", "*")):
            a.copy(f)
    a.file("etc/passwd", (f"root:x:0:0:root:/root:/bin/sh\n"
                          f"{GUEST_USER}:x:{GUEST_UID}:{GUEST_UID}:lab:/home/{GUEST_USER}:/bin/sh\n").encode())
    a.file("etc/group", (f"root:x:0:\ndialout:x:{DIALOUT_GID}:{GUEST_USER}\ntty:x:5:\n"
                         f"{GUEST_USER}:x:{GUEST_UID}:\n").encode())
    a.file("etc/nsswitch.conf", b"passwd: files\ngroup: files\n")
    names = []
    for name, module in modules_in_order(modules_tree):
        a.copy(module, f"/lab/modules/{name}.ko")
        names.append(name)
    a.file("lab/module-order", " ".join(names).encode())
    data = a.data()
    with open(path, "wb") as f:
        f.write(gzip.compress(data, compresslevel=1))
    return len(data)


# ---------------------------------------------------------------- QEMU

def kvm_usable():
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
        os.close(fd)
        return True
    except OSError:
        return False


class Guest:
    """The booted guest: its control port (a shell agent on ttyS0) and QEMU's monitor (QMP)."""

    def __init__(self, kernel, initrd, folder, accel):
        self.folder = folder
        self.console = os.path.join(folder, "console.sock")
        self.qmp_path = os.path.join(folder, "qmp.sock")
        self.log_path = os.path.join(folder, "qemu.log")
        self.buffer = b""
        self.lock = threading.Condition()
        self.seq = 0
        self.events = []
        args = ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
                "-m", "768", "-smp", "1", "-kernel", kernel, "-initrd", initrd,
                "-append", "console=ttyS0 quiet loglevel=1 panic=-1 8250.nr_uarts=4",
                "-chardev", f"socket,id=control,path={self.console},server=on,wait=on",
                "-serial", "chardev:control",
                # The 16550 under test, ttyS1; its backend is swapped to each scenario's simulator.
                "-chardev", "null,id=uart", "-device", "isa-serial,chardev=uart,index=1,id=uart0",
                "-device", "qemu-xhci,id=xhci",
                "-qmp", f"unix:{self.qmp_path},server=on,wait=off"]
        args += ["-accel", "kvm", "-cpu", "host"] if accel == "kvm" else ["-accel", "tcg"]
        self.accel = accel
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=open(self.log_path, "wb"),
                                     stderr=subprocess.STDOUT)
        self.sock = self._connect(self.console)
        threading.Thread(target=self._reader, daemon=True).start()
        self.qmp = None

    def _connect(self, path):
        deadline = time.monotonic() + 30
        while True:
            if self.qemu.poll() is not None:
                raise Failure("QEMU ended at start:\n" + self.qemu_log())
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                check(time.monotonic() < deadline, f"QEMU made no {path}")
                time.sleep(0.05)

    def qemu_log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def _reader(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.buffer += b"\n@@EOF\n"
                    self.lock.notify_all()
                    return
                self.buffer += data
                self.lock.notify_all()

    def _wait_for(self, pattern, limit, what):
        deadline = time.monotonic() + limit
        with self.lock:
            while True:
                m = re.search(pattern, self.buffer)
                if m:
                    return m
                if b"@@EOF" in self.buffer:
                    raise Failure(f"the guest's console closed while {what}:\n" + self.tail() + self.qemu_log())
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"no answer from the guest in {limit} s while {what}; its console:\n" + self.tail())
                self.lock.wait(min(left, 1))

    def tail(self):
        return self.buffer[-3000:].decode("utf-8", "replace")

    def boot(self):
        # A kernel that boots at all reaches its init in seconds; under a KVM that cannot run it (nested in a
        # virtual machine without the features it needs) it hangs silently, which this limit turns into TCG.
        self._wait_for(rb"@@INIT", KVM_INIT_LIMIT if self.accel == "kvm" else BOOT_LIMIT, "starting the kernel")
        m = self._wait_for(rb"@@READY ([0-9.]+)", BOOT_LIMIT, "booting")
        self.boot_seconds = time.monotonic() - self.started
        self.guest_uptime = float(m.group(1))
        with self.lock:
            self.buffer = self.buffer[m.end():]
        self.qmp = QMP(self._connect(self.qmp_path))

    def sh(self, command, limit=STEP_LIMIT, ok=True):
        """Runs a command line in the guest (as root); returns its status and its lines."""
        self.seq += 1
        sid = f"c{self.seq}"
        if VERBOSE:
            log(f"  guest> {command}")
        self.sock.sendall(f"{sid} {command}\n".encode())
        m = self._wait_for(rf"@@RC {sid} (\d+)".encode(), limit, f"running {command!r}")
        with self.lock:
            text = self.buffer[:m.end()].decode("utf-8", "replace")
            self.buffer = self.buffer[m.end():]
        lines = [line[len(f"@@O {sid} "):].rstrip("\r") for line in text.splitlines()
                 if line.startswith(f"@@O {sid} ")]
        rc = int(m.group(1))
        if VERBOSE:
            log(f"  guest< {rc} " + "\n    ".join(lines[:40]))
        if ok and rc != 0:
            raise Failure(f"guest command {command!r} failed ({rc}):\n" + "\n".join(lines))
        return rc, lines

    def stop(self):
        if self.qemu.poll() is None:
            self.qemu.terminate()
            try:
                self.qemu.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.qemu.kill()
                self.qemu.wait()


class QMP:
    def __init__(self, sock):
        self.sock = sock
        self.file = sock.makefile("rwb")
        self.events = []
        self._read()  # greeting
        self.execute("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        check(line, "QEMU's monitor closed")
        return json.loads(line)

    def execute(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        self.file.flush()
        while True:
            msg = self._read()
            if "event" in msg:
                self.events.append(msg)
                continue
            if "error" in msg:
                raise Failure(f"QEMU's monitor refused {command} {arguments}: {msg['error']}")
            return msg.get("return")

    def wait_event(self, name, limit=30):
        deadline = time.monotonic() + limit
        while True:
            for e in self.events:
                if e["event"] == name:
                    self.events.remove(e)
                    return e
            check(time.monotonic() < deadline, f"no {name} event from QEMU")
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                msg = self._read()
            except socket.timeout:
                continue
            finally:
                self.sock.settimeout(None)
            if "event" in msg:
                self.events.append(msg)


# ---------------------------------------------------------------- the simulator

class Sim:
    def __init__(self, build, folder, options):
        self.folder = tempfile.mkdtemp(prefix="sim-", dir=folder)
        self.link = os.path.join(self.folder, "tty")
        self.summary_path = os.path.join(self.folder, "summary.json")
        self.proc = subprocess.Popen([os.path.join(build, "qk950-sim"), "--link", self.link, "--summary",
                                      self.summary_path] + list(options),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link):
            if self.proc.poll() is not None:
                raise Failure("qk950-sim ended at start: " + self.proc.stderr.read().decode())
            check(time.monotonic() < deadline, "qk950-sim made no port")
            time.sleep(0.02)
        self.pty = os.path.realpath(self.link)

    def summary(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        with open(self.summary_path, encoding="utf-8") as f:
            return json.load(f)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# ---------------------------------------------------------------- the scenarios

class Lab:
    def __init__(self, guest, build, folder):
        self.guest = guest
        self.build = build
        self.folder = folder
        self.ft232_plugged = False
        self.runs = 0

    # --- devices
    def uart_to(self, sim):
        self.guest.qmp.execute("chardev-change", id="uart",
                               backend={"type": "serial", "data": {"device": sim.pty}})

    def uart_off(self):
        self.guest.qmp.execute("chardev-change", id="uart", backend={"type": "null", "data": {}})

    def plug_ft232(self, sim):
        self.guest.qmp.execute("chardev-add", id="ftdi", backend={"type": "serial", "data": {"device": sim.pty}})
        self.guest.qmp.execute("device_add", driver="usb-serial", id="ft232", chardev="ftdi", bus="xhci.0",
                               serial=FT232_SERIAL)
        self.ft232_plugged = True
        self.guest.sh(f"wait_node {BY_ID} && udevadm settle --timeout=30")

    def unplug_ft232(self):
        if not self.ft232_plugged:
            return
        self.guest.qmp.execute("device_del", id="ft232")
        self.guest.qmp.wait_event("DEVICE_DELETED")
        self.guest.qmp.execute("chardev-remove", id="ftdi")
        self.ft232_plugged = False
        self.guest.sh("wait_gone /dev/ttyUSB0")

    def port(self, device):
        return "/dev/ttyS1" if device == "16550" else "/dev/ttyUSB0"

    def attach(self, device, sim):
        if device == "16550":
            self.uart_to(sim)
        else:
            self.plug_ft232(sim)

    def detach(self, device):
        if device == "16550":
            self.uart_off()
        else:
            self.unplug_ft232()

    # --- the tool in the guest
    def tool(self, args, limit=STEP_LIMIT):
        self.runs += 1
        tid = f"t{self.runs}"
        self.guest.sh(f"tool_start {tid} {args}")
        return tid

    def tool_end(self, tid, limit=STEP_LIMIT):
        _, lines = self.guest.sh(f"tool_wait {tid}", limit=limit + 30)
        check(lines and lines[0].startswith("rc "), "the tool did not end in time:\n" + "\n".join(lines))
        rc = int(lines[0][3:])
        out = "\n".join(line[4:] for line in lines[1:] if line.startswith("out "))
        err = "\n".join(line[4:] for line in lines[1:] if line.startswith("err "))
        return rc, out, err

    def image(self, name, size):
        _, lines = self.guest.sh(f"image {name} {size}")
        return f"/home/{GUEST_USER}/{name}", lines[0].split()[0]


def line_figures(summary):
    """The bytes that reached the tracker at a wrong speed, and the part of them that is text (echo)."""
    line = summary.get("line", {})
    wrong = line.get("wrongSpeedBytes", 0)
    text = line.get("wrongSpeedText", "")
    echoed = sum(1 for c in text if c in "\r\n" or " " <= c <= "~")
    return wrong, echoed if wrong and echoed * 2 >= len(text) else 0, line.get("bytesBySpeed", {})


def digest(summary):
    """What the tracker saw, short, for a failure's text."""
    return {"commands": summary["commands"][:8], "restoreLines": len(summary["restoreLines"]),
            "images": [(i["size"], i["complete"], i["mode"]) for i in summary["images"]],
            "bootloaderEntries": summary["bootloaderEntries"], "restarts": summary["restarts"],
            "keyOnes": summary["keyOnes"], "line": summary.get("line")}


def check_line(summary, result):
    wrong, echoed, speeds = line_figures(summary)
    result["wrong_speed"], result["echoed"] = wrong, echoed
    check(wrong == 0, f"{wrong} bytes reached the tracker at a wrong speed ({echoed} of them echoed text), "
                      f"bytes by speed {speeds}: {summary['line'].get('wrongSpeedText', '')[:300]!r}")


def check_image(summary, sha, rc, out, err):
    """Exit 0 only with the image whole on the tracker; 1 with it not delivered."""
    images = summary["images"]
    whole = bool(images) and images[-1]["complete"] and images[-1]["sha256"] == sha
    check(rc in (0, 1), f"exit {rc}:\n{out}\n{err}")
    if rc == 0:
        check(whole, f"exit 0 but the tracker has no whole image: {[(i['size'], i['complete']) for i in images]}"
                     f"\n{out}\n{err}")
    else:
        check(not whole, f"exit 1 though the image arrived whole:\n{out}\n{err}")


def check_restored(summary, rc, expected):
    # A restore that checks the tracker back may send a line again; what counts is that every line arrived.
    got = summary["restoreLines"]
    whole = set(expected) <= set(got)
    if rc == 0:
        check(whole, f"exit 0 but the tracker took {len(got)} lines, not every one of {len(expected)}: {got}")
    else:
        check(not whole, "exit 1 though every line was restored")


def mode_run(lab, device, mode, sim_options=(), image_size=70_000, result=None):
    sim = Sim(lab.build, lab.folder, [*TRACKER_SETTINGS, *sim_options])
    try:
        lab.attach(device, sim)
        port = lab.port(device)
        args = f"--port {port} --mode {mode}"
        sha = None
        if mode != "restore-settings":
            path, sha = lab.image("image.dfu", image_size)
            args += f" --firmware {path}"
        else:
            lab.guest.sh("profile")
        rc, out, err = lab.tool_end(lab.tool(args))
        lab.detach(device)
        summary = sim.summary()
    finally:
        sim.stop()
    result["rc"] = rc
    result["tracker"] = digest(summary)
    wrong, echoed, _ = line_figures(summary)
    result["wrong_speed"], result["echoed"] = wrong, echoed
    if mode != "restore-settings":
        check_image(summary, sha, rc, out, err)
    if mode == "keep-settings":
        expected = [line for line in summary_listing(summary)]
        check(len(summary["restoreLines"]) >= 10 or rc != 0,
              f"exit 0 but {len(summary['restoreLines'])} lines restored")
    if mode == "restore-settings":
        check_restored(summary, rc, PROFILE_LINES)
    check(rc == 0, f"exit {rc}:\n{out}\n{err}")
    check_line(summary, result)


def summary_listing(summary):
    return summary["restoreLines"]


def scenario_mode(device, mode, *sim_options):
    def body(lab, result):
        mode_run(lab, device, mode, sim_options, result=result)
    return body


def unplug_during_upload(lab, result):
    """The FT232 pulled at a fifth of the upload: exit 1 with the write failure; then the advised
    firmware-only run delivers the whole image."""
    sim = Sim(lab.build, lab.folder, TRACKER_SETTINGS)
    try:
        lab.plug_ft232(sim)
        path, sha = lab.image("image.dfu", 200_000)
        tid = lab.tool(f"--port /dev/ttyUSB0 --mode firmware-only --firmware {path}")
        lab.guest.sh(f"upload_at {tid} 2")
        lab.unplug_ft232()
        rc, out, err = lab.tool_end(tid)
        check(rc == 1 and FAILED_WRITE in err, f"unplugged mid-upload: exit {rc}:\n{out}\n{err}")
        check("--mode firmware-only" in out, "no advice to rerun firmware-only:\n" + out)
        lab.plug_ft232(sim)
        rc, out, err = lab.tool_end(lab.tool(f"--port /dev/ttyUSB0 --mode firmware-only --firmware {path}"))
        lab.unplug_ft232()
        summary = sim.summary()
    finally:
        sim.stop()
    result["rc"] = rc
    check_image(summary, sha, rc, out, err)
    check(rc == 0, f"the advised rerun: exit {rc}:\n{out}\n{err}")
    check_line(summary, result)


def unplug_during_restore(lab, result):
    """The FT232 pulled after two restored lines: exit 1, and the tracker has not every line."""
    sim = Sim(lab.build, lab.folder, TRACKER_SETTINGS)
    try:
        lab.plug_ft232(sim)
        lab.guest.sh("profile")
        tid = lab.tool("--port /dev/ttyUSB0 --mode restore-settings")
        lab.guest.sh(f"restore_at {tid} 2")
        lab.unplug_ft232()
        rc, out, err = lab.tool_end(tid)
        summary = sim.summary()
    finally:
        sim.stop()
    result["rc"] = rc
    check(rc == 1, f"unplugged during the restore: exit {rc}:\n{out}\n{err}")
    check_restored(summary, rc, PROFILE_LINES)
    check(RESTORE_NAME in out, "no failed step named:\n" + out)
    check_line(summary, result)


def port_list(lab, result):
    """The FT232 named from udev with its node as the port, the 16550 offered, ttyS without a UART not; a
    by-id link taken as the port."""
    sim = Sim(lab.build, lab.folder, TRACKER_SETTINGS)
    try:
        lab.plug_ft232(sim)
        rc, lines = lab.guest.sh("as_user /lab/qk950-tool --list-ports", ok=False)
        check(rc == 0, f"--list-ports: exit {rc}:\n" + "\n".join(lines))
        ports = dict(line.split("\t", 1) for line in lines if "\t" in line)
        check("/dev/ttyUSB0" in ports, f"no /dev/ttyUSB0 in {ports}")
        name = ports["/dev/ttyUSB0"]
        check(name.endswith("(/dev/ttyUSB0)") and not name.startswith("Communications Port"),
              f"the FT232 is not named from udev: {name!r}")
        check("/dev/ttyS1" in ports, f"the 16550 is not offered: {ports}")
        check(not any(p in ports for p in ["/dev/ttyS2", "/dev/ttyS3"]), f"ttyS without a UART offered: {ports}")
        result["ports"] = ports
        lab.guest.sh("profile")
        rc, out, err = lab.tool_end(lab.tool(f"--port {BY_ID} --mode restore-settings"))
        lab.unplug_ft232()
        summary = sim.summary()
    finally:
        sim.stop()
    result["rc"] = rc
    check(rc == 0, f"through {BY_ID}: exit {rc}:\n{out}\n{err}")
    check_restored(summary, rc, PROFILE_LINES)
    check_line(summary, result)


SCENARIOS = {
    "16550-keep-settings": scenario_mode("16550", "keep-settings"),
    "16550-firmware-only": scenario_mode("16550", "firmware-only"),
    "16550-restore-settings": scenario_mode("16550", "restore-settings"),
    "16550-streaming": scenario_mode("16550", "firmware-only", "--start", "G"),
    "ft232-keep-settings": scenario_mode("ft232", "keep-settings"),
    "ft232-firmware-only": scenario_mode("ft232", "firmware-only"),
    "ft232-restore-settings": scenario_mode("ft232", "restore-settings"),
    "ft232-unplug-upload": unplug_during_upload,
    "ft232-unplug-restore": unplug_during_restore,
    "port-list": port_list,
}

# Scenarios a known line fault still fails, with the fault; they are run and reported, not counted. Empty once
# the line keeps its bytes and its modes right.
# Scenarios that fail for a known line fault not yet mended, with the fault's description: their failure is
# reported but does not fail the lab. None at present.
EXPECTED_TO_FAIL = {}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                                        os.path.expanduser("~/.cache"), "qk950-field-lab"))
    parser.add_argument("--runs", type=int, default=1, help="run each scenario this many times")
    parser.add_argument("--accel", choices=["auto", "kvm", "tcg"], default="auto")
    parser.add_argument("--json", help="write every run's figures here")
    parser.add_argument("scenarios", nargs="*", help=f"default: all ({', '.join(SCENARIOS)})")
    args = parser.parse_args()
    for name in args.scenarios:
        if name not in SCENARIOS:
            parser.error(f"no scenario {name}; there are: {', '.join(SCENARIOS)}")
    build = os.path.abspath(args.build)
    names = args.scenarios or list(SCENARIOS)

    total = time.monotonic()
    kernel, modules, version = fetch_kernel(args.cache)
    folder = tempfile.mkdtemp(prefix="qk950-field-lab-")
    os.chmod(folder, 0o755)
    guest = None
    results = []
    try:
        initrd = os.path.join(folder, "initrd.gz")
        size = build_initramfs(build, modules, version, initrd)
        log(f"field lab: kernel {version}, initramfs {size / 1e6:.1f} MB")
        # Where KVM once failed to boot the guest, it is not tried again on the same host kernel.
        kvm_failed = os.path.join(args.cache, f"kvm-fails-on-{os.uname().release}")
        accel = args.accel
        if accel == "auto":
            accel = "kvm" if kvm_usable() and not os.path.exists(kvm_failed) else "tcg"
        try:
            guest = Guest(kernel, initrd, folder, accel)
            guest.boot()
        except Failure as e:
            if accel != "kvm" or args.accel == "kvm":
                raise
            log(f"field lab: no boot under KVM ({str(e).splitlines()[0]}); using TCG from now on")
            open(kvm_failed, "w").close()
            guest.stop()
            guest = Guest(kernel, initrd, folder, "tcg")
            guest.boot()
        log(f"field lab: booted under {guest.accel} in {guest.boot_seconds:.1f} s "
            f"(guest's own count: {guest.guest_uptime:.1f} s)")
        lab = Lab(guest, build, folder)
        for name in names:
            for n in range(args.runs):
                result = {"scenario": name, "run": n + 1}
                started = time.monotonic()
                try:
                    SCENARIOS[name](lab, result)
                    result["outcome"] = "pass"
                except Failure as e:
                    result["outcome"] = "fail"
                    result["error"] = str(e)
                    # Leave no device behind for the next scenario.
                    try:
                        lab.unplug_ft232()
                        lab.uart_off()
                    except Failure as cleanup:
                        result["error"] += f"\n(and cleaning up: {cleanup})"
                result["seconds"] = round(time.monotonic() - started, 1)
                results.append(result)
                figures = "".join(f", {k} {result[k]}" for k in ("rc", "wrong_speed", "echoed") if k in result)
                expected = EXPECTED_TO_FAIL.get(name)
                verdict = result["outcome"]
                if verdict == "fail" and expected:
                    verdict = f"fail, expected: {expected}"
                log(f"{name} #{n + 1}: {verdict} in {result['seconds']} s{figures}")
                if result["outcome"] == "fail":
                    log("    " + result["error"].replace("\n", "\n    "))
                    if "tracker" in result:
                        log(f"    the tracker saw: {result['tracker']}")
    finally:
        if guest:
            guest.stop()
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"boot_seconds": guest.boot_seconds if guest and hasattr(guest, "boot_seconds") else None,
                           "accel": guest.accel if guest else None, "runs": results}, f, indent=1)
        shutil.rmtree(folder, ignore_errors=True)

    failed = [r for r in results if r["outcome"] == "fail" and r["scenario"] not in EXPECTED_TO_FAIL]
    passed = sum(1 for r in results if r["outcome"] == "pass")
    known = sum(1 for r in results if r["outcome"] == "fail" and r["scenario"] in EXPECTED_TO_FAIL)
    log(f"field lab: {time.monotonic() - total:.0f} s in all")
    log(f"{passed} passed, {len(failed)} failed" + (f", {known} skipped" if known else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
