"""Runs a system or fault test under ThreadSanitizer and fails it when any program it started reported.

The nodes, test peers and chain builders a test starts are ThreadSanitizer builds; their reports would be lost
in output the test never shows when its checks pass, or with a process it kills. Each of them writes its reports
to a folder of this run instead (TSAN_OPTIONS log_path, added to the options the test setup gives), and the test
fails when the folder is not empty at the end, with every report printed.

    python3 tests/system/tsan_reports.py <command> [args...]
"""

import os
import shutil
import subprocess
import sys
import tempfile


def main(argv):
    if not argv:
        print("usage: tsan_reports.py <command> [args...]", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="velmora-tsan-")
    try:
        env = dict(os.environ)
        options = env.get("TSAN_OPTIONS", "")
        env["TSAN_OPTIONS"] = f"{options} log_path={os.path.join(folder, 'report')}".strip()
        code = subprocess.call(argv, env=env)
        reports = sorted(os.listdir(folder))
        for name in reports:
            with open(os.path.join(folder, name), errors="replace") as f:
                print(f"--- ThreadSanitizer {name} ---\n{f.read()}")
        if reports:
            print(f"FAIL ThreadSanitizer reported in {len(reports)} process(es) (the test exited {code})")
            return 1
        return code
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
