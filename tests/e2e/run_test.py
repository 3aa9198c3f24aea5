"""Runs one end-to-end test module for CTest: python3 run_test.py test_<name>.

Every child the tests start (node, service, a command a test runs) writes its sanitizer reports to
files rather than to its standard error. In a sanitizer build such a report fails the test even when
the tests themselves pass: the node never exits on its own, it is killed, so no exit status of its
can carry the finding. In other builds the options are inert.
"""
import os
import shutil
import sys
import tempfile
import unittest


def sanitizer_reports(directory):
    reports = []
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), errors="replace") as f:
            reports.append(f"--- {name}\n{f.read()}")
    return reports


def main(module):
    directory = tempfile.mkdtemp(prefix="relaynode-sanitizer-")
    for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        os.environ[var] = ":".join(filter(None, [os.environ.get(var), f"log_path={directory}/report"]))
    try:
        passed = unittest.main(module=module, argv=[sys.argv[0], "-v"], exit=False).result.wasSuccessful()
        reports = sanitizer_reports(directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    if reports:
        sys.stderr.write("FAIL: sanitizer reports from children of the tests:\n" + "\n".join(reports))
    return 0 if passed and not reports else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
