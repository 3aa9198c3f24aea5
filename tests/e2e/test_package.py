"""The Debian package as `make deb` builds it: its control data, its systemd units, and its binaries run
from a throwaway root it is unpacked into."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from authclient import ServiceProcess

BUILD_DIR = os.environ.get("RELAYNODE_BUILD_DIR", "")
UNITS = ["relaynode.service", "relaynode-auth.service"]
SETTINGS = ["etc/default/relaynode", "etc/default/relaynode-auth"]
KEY = "pkgKey77"


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=300, **kwargs)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(BUILD_DIR, "CPackConfig.cmake")):
            raise unittest.SkipTest("RELAYNODE_BUILD_DIR does not name a configured build directory")
        cls.dir = tempfile.mkdtemp(prefix="relaynode-deb-")
        # Packages what the build made; cpack's work files stay in the temporary directory.
        made = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                   "-B", os.path.join(cls.dir, "out"))
        if made.returncode != 0:
            shutil.rmtree(cls.dir)
            raise RuntimeError("cpack failed:\n" + made.stdout.decode() + made.stderr.decode())
        cls.deb = glob.glob(os.path.join(cls.dir, "out", "relaynode_*.deb"))[0]
        cls.root = os.path.join(cls.dir, "root")
        cls.control = os.path.join(cls.dir, "control")
        for args in (["dpkg", "-x", cls.deb, cls.root], ["dpkg-deb", "-e", cls.deb, cls.control]):
            result = run(*args)
            assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def read(self, *path):
        with open(os.path.join(*path)) as f:
            return f.read()

    def test_control_data(self):
        fields = dict(re.findall(r"^(\w[\w-]*): (.*)$", self.read(self.control, "control"), re.M))
        self.assertEqual((fields["Package"], fields["Version"]), ("relaynode", "1.5.0"))
        for library in ("libsqlite3-0", "libpq5", "libssl3", "libsystemd0"):
            self.assertIn(library, fields["Depends"])
        # dpkg never overwrites a conffile the operator has edited.
        self.assertEqual(self.read(self.control, "conffiles").split(), ["/" + s for s in SETTINGS])
        for script in ("postinst", "prerm", "postrm"):
            path = os.path.join(self.control, script)
            self.assertTrue(os.access(path, os.X_OK), script)
            self.assertEqual(run("sh", "-n", path).returncode, 0, script)

    def test_layout_and_modes(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout.decode()
        modes = {line.split()[-1].lstrip("."): (line.split()[0], line.split()[1]) for line in listing.splitlines()}
        expected = {
            "/usr/sbin/relaynode": "-rwxr-xr-x",
            "/usr/sbin/relaynode-auth": "-rwxr-xr-x",
            "/lib/systemd/system/relaynode.service": "-rw-r--r--",
            "/lib/systemd/system/relaynode-auth.service": "-rw-r--r--",
            "/etc/default/relaynode": "-rw-------",  # it holds the secrets
            "/etc/default/relaynode-auth": "-rw-------",
            "/var/lib/relaynode-auth/": "drwx------",
        }
        for path, mode in expected.items():
            self.assertEqual(modes.get(path), (mode, "root/root"), path)

    def test_units_verify_and_keep_secrets_off_their_command_lines(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze not installed (Debian package systemd)")
        # The units' dependencies (sysinit.target and the like) come from this machine's systemd.
        units = os.path.join(self.root, "lib", "systemd", "system")
        for name in os.listdir("/lib/systemd/system"):
            source = os.path.join("/lib/systemd/system", name)
            if name not in UNITS and os.path.isfile(source) and not os.path.islink(source):
                shutil.copy(source, units)
        # So do the commands they run that the package does not ship.
        os.makedirs(os.path.join(self.root, "bin"), exist_ok=True)
        shutil.copy("/bin/kill", os.path.join(self.root, "bin", "kill"))
        result = run("systemd-analyze", "verify", "--root=" + self.root, *UNITS)
        self.assertEqual((result.returncode, result.stderr.decode()), (0, ""))

        node = self.read(units, "relaynode.service")
        self.assertIn("ExecStart=/usr/sbin/relaynode -authkey ${RELAYNODE_AUTHKEY} -webpass ${RELAYNODE_WEBPASS} "
                      "$RELAYNODE_OPTS\n", node)
        # A reload hands the listeners to a new process, which systemd then follows as the main one.
        for text in ("Restart=on-failure", "LimitNOFILE=1048576", "StandardError=journal",
                     "EnvironmentFile=/etc/default/relaynode\n", "Type=notify\n", "NotifyAccess=all\n",
                     "ExecReload=/bin/kill -USR2 $MAINPID\n"):
            self.assertIn(text, node)
        auth = self.read(units, "relaynode-auth.service")
        self.assertIn("ExecStart=/usr/sbin/relaynode-auth $RELAYNODE_AUTH_OPTS\n", auth)
        self.assertIn("EnvironmentFile=/etc/default/relaynode-auth\n", auth)

    def test_installed_node_runs_with_the_shipped_settings(self):
        # The unit's command line, with the settings file as shipped: the node must take every setting.
        settings = os.path.join(self.root, SETTINGS[0])
        script = ('. "$1" && exec "$2" -authkey "$RELAYNODE_AUTHKEY" -webpass "$RELAYNODE_WEBPASS" '
                  '$RELAYNODE_OPTS -h')
        result = run("sh", "-c", script, "sh", settings, os.path.join(self.root, "usr/sbin/relaynode"))
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stdout.decode(), r"^start time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \nversion: 1\.5\.0\n$")
        self.assertTrue(result.stderr.decode().startswith("Usage of "), result.stderr)

    def test_installed_service_answers_from_sqlite(self):
        binary = os.path.join(self.root, "usr/sbin/relaynode-auth")
        db = os.path.join(self.dir, "accounts.db")
        added = run(binary, "accounts", "-db", db, "add", "alice", "3", "1024", "2048", input=b"s3cret\n")
        self.assertEqual(added.returncode, 0, added.stderr)
        service = ServiceProcess(binary, ["-db", db], KEY, {"RELAYNODE_AUTH_KEY": KEY})
        self.addCleanup(service.stop)
        self.assertEqual(service.answer("alice", "s3cret"),
                         (200, {"errcode": 0, "maxconn": 3, "speedUp": 1024, "speedDown": 2048}))


if __name__ == "__main__":
    unittest.main()
