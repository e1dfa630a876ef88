#!/usr/bin/env python3
"""lantu-helper as root, driven over its socket the way the window does.

Everything runs in a network namespace and with users and a group of the
test's own (names carry the pid); all of them are removed at the end.
Needs root; exits 77 (skipped) without it.
"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HELPER = os.path.join(os.environ.get("LANTU_BUILD_DIR", "build"), "bin", "lantu-helper")
PID = os.getpid()
NS = f"lantu-helper-{PID}"
GROUP = f"lthg{PID}"
MEMBER = f"ltha{PID}"
STRANGER = f"lthb{PID}"
TUN = "lth" + str(PID % 100000)

# The system tunnel's smallest document: a tun device and a direct way out.
TUN_DOC = {
    "log": {"level": "warn"},
    "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": TUN, "stack": "gvisor",
                  "address": ["10.0.0.2/24"], "mtu": 1420}],
    "outbounds": [{"type": "direct", "tag": "direct"}],
}


def run(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, timeout=30)


def in_ns(*args, check=True):
    return run("ip", "netns", "exec", NS, *args, check=check)


def frame(obj):
    body = obj if isinstance(obj, bytes) else json.dumps(obj).encode()
    return struct.pack(">I", len(body)) + body


def read_frame(sock):
    head = b""
    while len(head) < 4:
        chunk = sock.recv(4 - len(head))
        if not chunk:
            return None
        head += chunk
    (length,) = struct.unpack(">I", head)
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            return None
        body += chunk
    return json.loads(body)


CLIENT = r"""
import json, socket, struct, sys, time
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.settimeout(20)
sock.connect(sys.argv[1])
def rd():
    head = b""
    while len(head) < 4:
        c = sock.recv(4 - len(head))
        if not c: return None
        head += c
    n = struct.unpack(">I", head)[0]
    body = b""
    while len(body) < n:
        c = sock.recv(n - len(body))
        if not c: return None
        body += c
    return json.loads(body)
for line in sys.stdin:
    req = json.loads(line)
    body = json.dumps(req).encode()
    try:
        sock.sendall(struct.pack(">I", len(body)) + body)
    except BrokenPipeError:
        pass  # a refused peer is answered and hung up on at once
    print(json.dumps(rd()), flush=True)
time.sleep(float(sys.argv[2]) if len(sys.argv) > 2 else 0)
"""


class Helper:
    def __init__(self, root):
        self.sock = os.path.join(root, "run", "helper.sock")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["ip", "netns", "exec", NS, HELPER, "--socket", self.sock, "--group", GROUP],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                self.connect().close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("helper did not listen")

    def kill(self, sig=signal.SIGKILL):
        self.proc.send_signal(sig)
        self.proc.wait(timeout=20)
        return self.proc.stdout.read()

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(20)
        s.connect(self.sock)
        return s

    def ask(self, request, sock=None):
        own = sock is None
        sock = sock or self.connect()
        try:
            sock.sendall(frame(request))
            return read_frame(sock)
        finally:
            if own:
                sock.close()


def as_user(user, helper, requests, linger=0.0, wait=True, extra_group=None):
    """Runs the requests from a process of that user; returns its answers.
    extra_group gives the process a group that the user is not a member of."""
    # setpriv execs, so the process we hold (and kill) is the client itself
    if extra_group:
        who = ["setpriv", f"--reuid={user}", f"--regid={user}", f"--groups={extra_group}", "--"]
    else:
        who = ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups", "--"]
    # the system's Python: a user cannot reach root's own interpreter
    proc = subprocess.Popen(who + ["/usr/bin/python3", "-c", CLIENT, helper.sock, str(linger)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = "".join(json.dumps(r) + "\n" for r in requests)
    if not wait:
        proc.stdin.write(lines)
        proc.stdin.close()
        return proc
    out, err = proc.communicate(lines, timeout=40)
    answers = [json.loads(line) for line in out.splitlines()]
    assert len(answers) == len(requests), err
    return answers


def table():
    return in_ns("nft", "list", "table", "inet", "lantu_killswitch", check=False)


class HelperTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix=f"lantu-helper-{PID}-")
        os.chmod(cls.root, 0o755)
        run("ip", "netns", "add", NS)
        in_ns("ip", "link", "set", "lo", "up")
        run("groupadd", GROUP)
        run("useradd", "--no-create-home", "-G", GROUP, MEMBER)
        run("useradd", "--no-create-home", STRANGER)
        cls.helper = Helper(cls.root)
        cls.helper.start()

    @classmethod
    def tearDownClass(cls):
        if cls.helper.proc and cls.helper.proc.poll() is None:
            cls.helper.kill(signal.SIGTERM)
        for user in (MEMBER, STRANGER):
            run("userdel", user, check=False)
        run("groupdel", GROUP, check=False)
        run("ip", "netns", "del", NS, check=False)
        subprocess.run(["rm", "-rf", cls.root], check=False)

    def tearDown(self):
        # every test leaves the helper idle
        self.helper.ask({"v": 1, "op": "killswitch", "on": False, "server": ""})
        self.helper.ask({"v": 1, "op": "stop"})

    def test_members_and_root_are_served_others_refused(self):
        (hello,) = as_user(MEMBER, self.helper, [{"v": 1, "op": "hello"}])
        self.assertEqual(hello, {"v": 1, "ok": True, "running": False, "tunnel": "", "killSwitch": False})
        self.assertTrue(self.helper.ask({"v": 1, "op": "hello"})["ok"])
        # the socket's mode keeps others out before they can say anything
        probe = subprocess.run(["setpriv", f"--reuid={STRANGER}", f"--regid={STRANGER}", "--init-groups", "--",
                                "/usr/bin/python3", "-c", CLIENT, self.helper.sock],
                               input="", capture_output=True, text=True, timeout=30)
        self.assertIn("PermissionError", probe.stderr)
        # past the mode (a process holding the group the user is not a member of),
        # the peer's credentials refuse it
        refused = as_user(STRANGER, self.helper, [{"v": 1, "op": "killswitch", "on": True, "server": "10.9.9.9"}],
                          extra_group=GROUP)
        self.assertFalse(refused[0]["ok"])
        self.assertIn("not allowed", refused[0]["error"])
        self.assertNotEqual(table().returncode, 0, "a refused peer changed the firewall")

    def test_bad_input_is_answered_and_changes_nothing(self):
        cases = [
            (b"{not json", "not a JSON object"),
            (b"[1, 2]", "not a JSON object"),
            ({"op": "hello"}, "protocol version"),
            ({"v": 2, "op": "hello"}, "protocol version"),
            ({"v": "1", "op": "hello"}, "protocol version"),
            ({"v": 1, "op": "reboot"}, "unknown op"),
            ({"v": 1, "op": "killswitch", "on": "yes"}, "true or false"),
            ({"v": 1, "op": "killswitch", "on": True, "server": "1.2.3.4; nft flush ruleset"}, "not an address"),
            ({"v": 1, "op": "start", "tunnel": "t"}, "document missing"),
            ({"v": 1, "op": "start", "tunnel": "", "document": TUN_DOC}, "tunnel key"),
            ({"v": 1, "op": "start", "tunnel": "x" * 300, "document": TUN_DOC}, "tunnel key"),
            ({"v": 1, "op": "start", "tunnel": "t", "document": dict(TUN_DOC, inbounds=[{"type": "mixed"}])}, "no tun inbound"),
            ({"v": 1, "op": "start", "tunnel": "t", "document": dict(TUN_DOC, log={"output": "/etc/lantu-owned"})},
             "file reference not allowed at document.log.output"),
            ({"v": 1, "op": "start", "tunnel": "t", "document": dict(TUN_DOC, experimental={"cache_file": {}})},
             "section not allowed: experimental"),
            ({"v": 1, "op": "start", "tunnel": "t", "document": dict(
                TUN_DOC, outbounds=[{"type": "trojan", "tls": {"enabled": True, "certificate_path": "/etc/shadow"}}])},
             "certificate_path"),
            ({"v": 1, "op": "start", "tunnel": "t", "document": dict(
                TUN_DOC, route={"rule_set": [{"type": "remote", "tag": "x", "url": "http://127.0.0.1/x.srs"}]})},
             "rule set 0"),
            ({"v": 1, "op": "start", "tunnel": "t", "document": dict(
                TUN_DOC, route={"rule_set": [{"type": "local", "tag": "x", "path": "/etc/passwd"}]})},
             "rule set 0"),
            # the engine itself refuses this one: an outbound type it does not know
            ({"v": 1, "op": "start", "tunnel": "t", "document": dict(TUN_DOC, outbounds=[{"type": "no-such-type"}])},
             "engine failed to start"),
        ]
        sock = self.helper.connect()
        try:
            for request, expected in cases:
                with self.subTest(request=request):
                    sock.sendall(frame(request))
                    answer = read_frame(sock)
                    self.assertEqual(answer["v"], 1)
                    self.assertFalse(answer["ok"])
                    self.assertIn(expected, answer["error"])
        finally:
            sock.close()
        hello = self.helper.ask({"v": 1, "op": "hello"})
        self.assertFalse(hello["running"])
        self.assertFalse(hello["killSwitch"])
        self.assertNotEqual(table().returncode, 0)

    def test_oversized_and_empty_frames_end_the_connection(self):
        for head in (struct.pack(">I", (1 << 20) + 1), struct.pack(">I", 0x7FFFFFFF), struct.pack(">I", 0)):
            with self.subTest(length=struct.unpack(">I", head)[0]):
                sock = self.helper.connect()
                sock.sendall(head + b"{}")
                answer = read_frame(sock)
                self.assertFalse(answer["ok"])
                self.assertIn("frame too large", answer["error"])
                self.assertEqual(sock.recv(1), b"", "the helper kept reading a broken stream")
                sock.close()
        # a full megabyte is still a frame
        answer = self.helper.ask(frame({"v": 1, "op": "hello", "pad": "x" * ((1 << 20) - 64)})[4:])
        self.assertTrue(answer["ok"])

    def test_tunnel_and_kill_switch_outlive_a_killed_window(self):
        window = as_user(MEMBER, self.helper, [
            {"v": 1, "op": "start", "tunnel": "node-7", "document": TUN_DOC},
            {"v": 1, "op": "killswitch", "on": True, "server": "10.9.9.9"},
        ], linger=60, wait=False)
        answers = [json.loads(window.stdout.readline()) for _ in range(2)]
        self.assertTrue(all(a["ok"] for a in answers), answers)
        self.assertEqual(in_ns("ip", "link", "show", TUN, check=False).returncode, 0, "no tun device")
        rules = table()
        self.assertEqual(rules.returncode, 0)
        self.assertIn("NRVN_KillSwitch_Block", rules.stdout)
        self.assertIn("10.9.9.9", rules.stdout)

        window.kill()  # kill -9 of the window
        window.wait(timeout=10)
        time.sleep(0.3)
        (hello, status) = as_user(MEMBER, self.helper, [{"v": 1, "op": "hello"}, {"v": 1, "op": "status"}])
        self.assertEqual((hello["running"], hello["tunnel"], hello["killSwitch"]), (True, "node-7", True))
        self.assertGreater(status["alive"], 0)
        self.assertEqual(table().returncode, 0, "the kill switch went with the window")

        # the window that comes back disconnects: both are gone
        answers = as_user(MEMBER, self.helper, [{"v": 1, "op": "killswitch", "on": False, "server": ""},
                                                {"v": 1, "op": "stop"}, {"v": 1, "op": "hello"}])
        self.assertTrue(all(a["ok"] for a in answers))
        self.assertEqual((answers[2]["running"], answers[2]["killSwitch"]), (False, False))
        self.assertNotEqual(table().returncode, 0)
        deadline = time.time() + 10
        while time.time() < deadline and in_ns("ip", "link", "show", TUN, check=False).returncode == 0:
            time.sleep(0.1)
        self.assertNotEqual(in_ns("ip", "link", "show", TUN, check=False).returncode, 0, "tun device left")

    def test_killed_helper_comes_back_with_its_kill_switch_whole(self):
        self.assertTrue(self.helper.ask({"v": 1, "op": "killswitch", "on": True, "server": "10.9.9.9"})["ok"])
        self.helper.kill(signal.SIGKILL)
        self.helper.start()  # what systemd's Restart=on-failure does
        self.assertTrue(self.helper.ask({"v": 1, "op": "hello"})["killSwitch"])
        rules = table().stdout
        for part in ("NRVN_KillSwitch_Allow", "NRVN_KillSwitch_Block", "10.9.9.9"):
            self.assertIn(part, rules)

        # a table the helper has no record of is not kept
        self.helper.kill(signal.SIGKILL)
        os.remove(os.path.join(self.root, "run", "killswitch.json"))
        self.helper.start()
        self.assertFalse(self.helper.ask({"v": 1, "op": "hello"})["killSwitch"])
        self.assertNotEqual(table().returncode, 0)

    def test_stopped_helper_lifts_what_it_applied(self):
        self.assertTrue(self.helper.ask({"v": 1, "op": "killswitch", "on": True, "server": "10.9.9.9"})["ok"])
        log = self.helper.kill(signal.SIGTERM)
        self.assertNotEqual(table().returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.root, "run", "killswitch.json")))
        self.helper.start()
        self.assertIn("kill switch on", log)
        self.assertNotIn("10.9.9.9", log)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the helper test needs root (network namespaces, users, nftables)")
        sys.exit(77)
    if not os.path.exists(HELPER):
        print(f"missing {HELPER}")
        sys.exit(1)
    unittest.main(verbosity=2)
