#!/usr/bin/env python3
"""The container image that scripts/build-image.sh builds, taken from its OCI
archive: what the image holds, and the server running inside it against the
stand-in backend on the host. The server runs under `buildah run` (chroot
isolation, host network) and, for the stop as a container's first process,
as process 1 of a PID namespace of its own (unshare, then chroot into the
image's root as the image's user).

Usage: test_image.py STORE ARCHIVE [unittest args]
STORE: the folder of the container store the image was built in (the image
test keeps one of its own, build/image-store); ARCHIVE: the OCI archive.
Needs root (buildah's chroot isolation and the PID namespace), buildah,
unshare, curl, python3-h2.
"""

import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "process"))
from harness import (  # noqa: E402
    CLIENT_LIST, LIST_ARGS, OK_BODY, PROCEDURES, SERVER_VARS, START, STOPPED, STOPPING, Backend, H2Client,
    ProcedureTestCase, Redis, Server, call_tool, free_port, h2, header_values, log_lines, post_mcp, request,
    run_command)

SERVER = "/usr/local/bin/norvak-mcp-server"
USER = 65532
SIZE_LIMIT = 30000000
STORE = ""
ARCHIVE = ""
K_ALL = {"K_SERVICE": "svc", "K_REVISION": "rev-1", "K_CONFIGURATION": "cfg"}
TALK_INFO = '{"appStatus":{"code":"S000","message":""},"talk":{"talkId":"t-1"}}'
ALLOWED = ["/api/chat/get-talk-info", "/api/chat/get-talk-list"]

# Set by setUpModule: the image as the archive names it, its version, and
# buildah's arguments for the store the archive is loaded into.
IMAGE = ""
VERSION = ""
LOADED = []


def store_args(folder):
    return ["--root", os.path.join(folder, "root"), "--runroot", os.path.join(folder, "run"),
            "--storage-driver", "vfs"]


def buildah(*args, store=None, check=True, timeout=120):
    p = subprocess.run(["buildah", *(LOADED if store is None else store), *args], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise AssertionError("buildah %s failed (%d): %s" % (" ".join(args), p.returncode, p.stderr))
    return p


def archive_index():
    with tarfile.open(ARCHIVE) as t:
        return json.load(t.extractfile("index.json"))


def setUpModule():
    global IMAGE, VERSION, LOADED
    (manifest,) = archive_index()["manifests"]
    IMAGE = manifest["annotations"]["org.opencontainers.image.ref.name"]
    VERSION = IMAGE.rsplit(":", 1)[1]
    # A store of its own, loaded from the archive as podman load would.
    folder = os.path.join(STORE, "loaded")
    shutil.rmtree(folder, ignore_errors=True)
    LOADED = store_args(folder)
    buildah("pull", "-q", "oci-archive:" + ARCHIVE)


def image_id(store=None):
    return buildah("images", "--noheading", "--no-trunc", "--format", "{{.ID}}", IMAGE, store=store).stdout.strip()


class Container:
    """A working container of the image, with its root on the host."""

    def __init__(self, test):
        self.name = buildah("from", "--pull-never", IMAGE).stdout.strip()
        test.addCleanup(buildah, "rm", self.name, check=False)
        self.root = os.path.realpath(buildah("mount", self.name).stdout.strip())

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def run(self, *args, env=None, timeout=30):
        """Runs a command inside; (exit code, stdout, stderr)."""
        envs = [a for k, v in (env or {}).items() for a in ("--env", "%s=%s" % (k, v))]
        p = subprocess.run(["buildah", *LOADED, "run", "--isolation", "chroot", "--network", "host", *envs,
                            self.name, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=timeout)
        return p.returncode, p.stdout, p.stderr


def children_by_parent():
    out = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        out.setdefault(ppid, []).append(int(d))
    return out


def descendants(pid):
    """Every process below |pid|, nearest first."""
    tree = children_by_parent()
    out, todo = [], list(tree.get(pid, []))
    while todo:
        p = todo.pop(0)
        out.append(p)
        todo += tree.get(p, [])
    return out


def proc_status(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


class ImageServer(Server):
    """The server inside the image; stderr collected as the harness's Server
    does. The host-side process is buildah or unshare; signals go to the
    server itself, as a container engine's stop sends them."""

    def __init__(self, container, command, env):
        self.container = container
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self._err = b""
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._pid = None

    def server_pid(self, timeout=30):
        """The server's process id on the host, once the host-side process has started it."""
        deadline = time.time() + timeout
        while self._pid is None:
            for pid in descendants(self.proc.pid):
                try:
                    exe = os.readlink("/proc/%d/exe" % pid)
                except OSError:
                    continue
                # buildah runs the container's root bind-mounted elsewhere.
                if exe.endswith(SERVER):
                    self._pid = pid
                    break
            if self._pid is None:
                if time.time() > deadline or self.proc.poll() is not None:
                    raise AssertionError("no server process under %d: %s" % (self.proc.pid, self.stderr))
                time.sleep(0.05)
        return self._pid

    def root_is_the_containers(self):
        """Whether the server's root folder is the container's root."""
        a, b = os.stat("/proc/%d/root/" % self.server_pid()), os.stat(self.container.root)
        return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)

    def stop(self, sig=signal.SIGTERM, timeout=15):
        os.kill(self.server_pid(), sig)
        return self.finish(timeout)

    def kill(self):
        if self.proc.poll() is None:
            # buildah's helpers outlive buildah itself: end the whole tree.
            for pid in descendants(self.proc.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.proc.kill()
            self.proc.wait()


def server_env(backend, port, env):
    e = {"PORT": str(port), "NORVAK_BASEURL": backend.url, "LOG_LEVEL": "info"}
    e.update(env)
    return e


def wait_listening(server, port):
    server.wait_for(START.format(":%d" % port), timeout=30)
    # The start line comes just before the listener is bound.
    status, _, body = request(port, "GET", "/norvak/mcp/rest/health", timeout=20)
    assert (status, body) == (200, b"OK"), (status, body)


def start_in_image(test, backend, **env):
    """The server under buildah run, host network."""
    c = Container(test)
    port = free_port()
    envs = [a for k, v in server_env(backend, port, env).items() for a in ("--env", "%s=%s" % (k, v))]
    host_env = {k: v for k, v in os.environ.items() if k not in SERVER_VARS}
    s = ImageServer(c, ["buildah", *LOADED, "run", "--isolation", "chroot", "--network", "host", *envs,
                        c.name, SERVER], host_env)
    test.addCleanup(s.kill)
    s.port = port
    s.url = "http://127.0.0.1:%d" % port
    wait_listening(s, port)
    return s


def start_as_pid1(test, backend, **env):
    """The server as process 1 of a PID namespace of its own, chrooted into
    the image's root as the image's user; /proc of the namespace is mounted
    inside that root."""
    c = Container(test)
    os.makedirs(c.path("/proc"), exist_ok=True)
    port = free_port()
    # The server's environment is only its settings: the tools are named by path.
    s = ImageServer(c, [shutil.which("unshare"), "--pid", "--fork", "--mount-proc=" + c.path("/proc"),
                        shutil.which("chroot"), "--userspec=%d:%d" % (USER, USER), "--groups=%d" % USER, c.root,
                        SERVER], server_env(backend, port, env))
    test.addCleanup(s.kill)
    s.port = port
    s.url = "http://127.0.0.1:%d" % port
    wait_listening(s, port)
    return s


def read_stream(client, sid, timeout=15):
    client.sock.settimeout(timeout)
    deadline = time.time() + timeout
    while not client.streams[sid]["ended"]:
        if time.time() > deadline:
            raise AssertionError("stream %d: %r" % (sid, client.streams[sid]))
        client._handle(client._frame())
    return client.streams[sid]


class Contents(unittest.TestCase):
    """What the image holds and says about itself."""

    def test_archive_holds_the_built_image_under_its_name(self):
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$")
        (manifest,) = archive_index()["manifests"]
        self.assertEqual(manifest["annotations"], {
            "org.opencontainers.image.ref.name": "norvak-mcp-server:" + VERSION,
            "io.containerd.image.name": "docker.io/library/norvak-mcp-server:" + VERSION,
        })
        # Loaded as podman load would: named as Docker names it too.
        names = buildah("images", "--noheading", "--format", "{{.Name}}:{{.Tag}}").stdout.split()
        self.assertEqual(names, ["docker.io/library/norvak-mcp-server:" + VERSION])
        # The same image as the one the build left in its own store.
        self.assertEqual(image_id(), image_id(store=store_args(STORE)))

    def test_configuration_and_labels(self):
        info = json.loads(buildah("inspect", "--type", "image", IMAGE).stdout)["OCIv1"]
        config = info["config"]
        self.assertEqual(config["User"], "%d:%d" % (USER, USER))
        self.assertEqual(config["Entrypoint"], [SERVER])
        self.assertIn("8080/tcp", config["ExposedPorts"])
        self.assertEqual(config.get("StopSignal"), "SIGTERM")
        labels = config["Labels"]
        self.assertEqual(labels["org.opencontainers.image.version"], VERSION)
        self.assertTrue(labels["org.opencontainers.image.source"], labels)
        head = subprocess.run(["git", "-C", HERE, "rev-parse", "HEAD"], capture_output=True, text=True)
        if head.returncode == 0:
            self.assertEqual(labels["org.opencontainers.image.revision"], head.stdout.strip())
        self.assertEqual(info["os"], "linux")
        self.assertEqual(len(info["rootfs"]["diff_ids"]), 1)

    def test_version_and_help_inside_the_image(self):
        c = Container(self)
        code, out, err = c.run(SERVER, "--version")
        self.assertEqual(code, 0, err)
        # The label's version is the one the binary reports.
        self.assertRegex(out, r"\Anorvak-mcp-server %s linux/(amd64|arm64)\n\Z" % re.escape(VERSION))
        code, out, err = c.run(SERVER, "--help")
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith("usage: norvak-mcp-server [--help | --version]\n"), out)
        code, out, err = c.run(SERVER, "--port=1")
        self.assertEqual(code, 2, err)
        self.assertIn("不正な引数です: --port=1\n", err)

    def test_nothing_runs_inside_but_the_server(self):
        c = Container(self)
        for shell in ("/bin/sh", "/bin/bash", "/usr/bin/sh", "/bin/busybox"):
            self.assertFalse(os.path.lexists(c.path(shell)), shell)
        # Every executable file and every ELF file is the server or a shared
        # library: no shell, no package manager, no other program. (Looked at
        # before anything has run: buildah adds mount points of its own.)
        others = []
        for dirpath, _, files in os.walk(c.root):
            for f in files:
                p = os.path.join(dirpath, f)
                st = os.lstat(p)
                if not stat.S_ISREG(st.st_mode):
                    others.append(p)
                    continue
                with open(p, "rb") as fh:
                    elf = fh.read(4) == b"\x7fELF"
                if (elf or st.st_mode & 0o111) and p != c.path(SERVER) and not re.search(r"\.so(\.\d+)*$", f):
                    others.append(p)
        self.assertEqual(others, [])
        for name in ("apt", "apt-get", "dpkg", "apk", "microdnf", "pip"):
            self.assertEqual([d for d, _, fs in os.walk(c.root) if name in fs], [], name)
        code, _, err = c.run("/bin/sh", "-c", "true")
        self.assertNotEqual(code, 0)
        self.assertIn("/bin/sh", err)

    def test_users_tmp_certificates_and_size(self):
        c = Container(self)
        with open(c.path("/etc/passwd")) as f:
            self.assertIn("nonroot:x:%d:%d:" % (USER, USER), f.read())
        with open(c.path("/etc/group")) as f:
            self.assertIn("nonroot:x:%d:" % USER, f.read())
        st = os.stat(c.path("/tmp"))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o1777)
        self.assertEqual(os.listdir(c.path("/tmp")), [])
        with open(c.path("/etc/ssl/certs/ca-certificates.crt")) as f:
            self.assertGreater(f.read().count("BEGIN CERTIFICATE"), 50)
        self.assertTrue(os.path.isfile(c.path("/etc/mime.types")))
        sizes = {}  # a hard-linked file counts once, as in the layer
        for dirpath, _, files in os.walk(c.root):
            for f in files:
                st = os.lstat(os.path.join(dirpath, f))
                sizes[st.st_dev, st.st_ino] = st.st_size
        size = sum(sizes.values())
        archive = os.path.getsize(ARCHIVE)
        print("\nimage: %d bytes in its root, archive %d bytes" % (size, archive), file=sys.stderr)
        self.assertLess(size, SIZE_LIMIT)
        self.assertLess(archive, SIZE_LIMIT)


class Serving(ProcedureTestCase):
    """The server under buildah run, host network, against the stand-in backend."""

    @classmethod
    def setUpClass(cls):
        cls.backend = Backend()

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def setUp(self):
        self.backend.reset()

    def assert_stops_on_sigterm(self, s, deadline):
        t0 = time.time()
        code, err = s.stop(signal.SIGTERM, timeout=deadline + 10)
        self.assertEqual(code, 0, err)
        self.assertLess(time.time() - t0, deadline)
        self.assertEqual(log_lines(err)[-2:], [STOPPING, STOPPED])
        return err

    def test_serves_mcp_as_the_image_user_and_stops_on_sigterm(self):
        # The backend named by host name: resolution works inside the image.
        backend_url = "http://localhost:%d" % self.backend.port
        s = start_in_image(self, self.backend, NORVAK_BASEURL=backend_url, SHUTDOWN_TIMEOUT_SEC="5")
        status = proc_status(s.server_pid())
        self.assertEqual(status["Uid"].split(), [str(USER)] * 4)
        self.assertEqual(status["Gid"].split(), [str(USER)] * 4)
        self.assertTrue(s.root_is_the_containers())

        self.assertEqual(request(s.port, "GET", "/norvak/mcp/rest/health")[::2], (200, b"OK"))
        self.backend.script("/api/mcp/apilist/available", {
            "status": 200, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"availableApis": {"apiList": ALLOWED}, "appStatus": {"code": "S000", "message": ""}})})
        listed = post_mcp(s.port, {"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
        self.assertEqual(sorted(t["name"] for t in listed["result"]["tools"]), ["getTalkInfo", "getTalkList"])

        self.backend.script("/api/chat/get-talk-info", {"status": 200, "body": TALK_INFO})
        self.assertEqual(call_tool(s, "getTalkInfo", {"talkId": "t-1"}), (TALK_INFO, False))
        records = self.backend.requests("/api/chat/get-talk-info")
        self.assertEqual(len(records), 1)
        self.assertEqual(header_values(records[0], "x-qv-mcp-server"), ["local/windows/amd64/" + VERSION])
        self.assertEqual(header_values(records[0], "Authorization"), ["Bearer tok-1"])
        self.assertEqual(header_values(records[0], "Origin"), [backend_url])

        err = self.assert_stops_on_sigterm(s, 5)
        self.assertEqual(log_lines(err)[0], "[INFO] " + START.format(":%d" % s.port))

    @unittest.skipUnless(h2, "python3-h2 is not installed")
    def test_cleartext_http2_on_a_managed_platform(self):
        self.backend.script("/api/chat/get-talk-info", {"status": 200, "body": TALK_INFO})
        s = start_in_image(self, self.backend, **K_ALL)
        client = H2Client(s.port)
        self.addCleanup(client.close)
        answer = read_stream(client, client.call("getTalkInfo", {"talkId": "t-1"}))
        self.assertEqual(answer["status"], "200")
        data = [line[len("data: "):] for line in answer["data"].decode().split("\n") if line.startswith("data: ")]
        self.assertEqual(json.loads(data[0])["result"]["content"], [{"type": "text", "text": TALK_INFO}])
        self.assert_stops_on_sigterm(s, 5)

    def spool_files(self, s):
        """The server's open files that have no name, under the image's /tmp."""
        fd_dir = "/proc/%d/fd" % s.server_pid()
        out = []
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.endswith(" (deleted)"):
                out.append(target)
        return out

    def test_relay_upload_spools_inside_the_image(self):
        s = start_in_image(self, self.backend, HTTP_CLIENT_TIMEOUT_SEC="10")
        tool, path, args, files = PROCEDURES[1]
        # The backend takes the body, then keeps the forward waiting a moment.
        self.backend.script(path, {"status": 201, "body": '{"appStatus":{"code":"S000"}}', "delay": 1.5})
        work, control_file, document, command = self.procedure(s, tool, args, files, "tok-up")
        result = {}
        curl = threading.Thread(target=lambda: result.update(answer=run_command(command, work.path)))
        curl.start()
        self.assertEqual(len(self.backend.wait_requests(path, 1)), 1)
        spooled = self.spool_files(s)
        curl.join(30)
        self.assertEqual(result.get("answer"), (201, '{"appStatus":{"code":"S000"}}'))
        records = self.backend.requests(path)
        self.assertEqual(len(records), 1)
        self.assert_forwarded(records[0], "tok-up", control_file, document, files)
        # While forwarding, the upload sat in a file without a name in the
        # image's /tmp; afterwards nothing is open there and nothing is left.
        self.assertEqual(len(spooled), 1, spooled)
        self.assertTrue(s.root_is_the_containers())
        self.assertTrue(spooled[0].startswith(os.readlink("/proc/%d/root" % s.server_pid()) + "/tmp/"), spooled)
        deadline = time.time() + 5
        while self.spool_files(s) and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.spool_files(s), [])
        self.assertEqual(os.listdir(s.container.path("/tmp")), [])
        self.assert_stops_on_sigterm(s, 5)

    def test_several_instances_share_tickets_through_redis(self):
        # Behind one address (MCP_HOST) a procedure from one instance may be
        # uploaded to another: the ticket must be in Redis, not in memory.
        redis = Redis()
        self.addCleanup(redis.stop)
        store = {"REDIS_HOSTNAME": "127.0.0.1", "REDIS_PORT": str(redis.port), "REDIS_DATABASE": "2"}
        second = start_in_image(self, self.backend, **store)
        first = start_in_image(self, self.backend, MCP_HOST=second.url, **store)
        tool, path, args, files = PROCEDURES[3]
        self.backend.script(path, {"status": 201, "body": "stored"})
        work, control_file, document, command = self.procedure(first, tool, args, files, "tok-r")
        self.assertIn(second.url + "/norvak/mcp/rest/chat/", command)
        self.assertEqual(run_command(command, work.path), (201, "stored"))
        records = self.backend.requests(path)
        self.assertEqual(len(records), 1)
        self.assert_forwarded(records[0], "tok-r", control_file, document, files)
        for s in (first, second):
            self.assert_stops_on_sigterm(s, 5)


class FirstProcess(unittest.TestCase):
    """The server as process 1 of its own PID namespace, as a container
    engine starts it: no default signal actions, so only its own handlers
    make SIGTERM stop it."""

    def test_sigterm_stops_process_1_gracefully(self):
        backend = Backend()
        self.addCleanup(backend.stop)
        backend.script(CLIENT_LIST, {"status": 200, "body": OK_BODY, "delay": 1})
        s = start_as_pid1(self, backend, SHUTDOWN_TIMEOUT_SEC="4", HTTP_CLIENT_TIMEOUT_SEC="10")
        status = proc_status(s.server_pid())
        self.assertEqual(status["NSpid"].split()[-1], "1")
        self.assertEqual(status["Uid"].split(), [str(USER)] * 4)
        self.assertEqual(status["Groups"].split(), [str(USER)])

        # A call in progress when the stop comes is answered before the end.
        result = {}
        call = threading.Thread(target=lambda: result.update(
            answer=call_tool(s, "getClientList", LIST_ARGS)))
        call.start()
        self.assertEqual(len(backend.wait_requests(CLIENT_LIST, 1)), 1)
        t0 = time.time()
        code, err = s.stop(signal.SIGTERM, timeout=15)
        took = time.time() - t0
        call.join(10)
        self.assertEqual(code, 0, err)
        self.assertLess(took, 4)
        self.assertEqual(result.get("answer"), (OK_BODY, False))
        self.assertEqual(log_lines(err), [
            "[INFO] " + START.format(":%d" % s.port), STOPPING, STOPPED])


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1].startswith("-") or sys.argv[2].startswith("-"):
        sys.exit("usage: test_image.py STORE ARCHIVE [unittest args]")
    STORE = os.path.abspath(sys.argv.pop(1))
    ARCHIVE = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(verbosity=2, exit=False).result
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    print("%d passed, %d failed%s" % (passed, failed, ", %d skipped" % skipped if skipped else ""))
    sys.exit(1 if failed or not result.testsRun else 0)
