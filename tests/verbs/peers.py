"""What the verb tests share: the Python peers that write and read their
tables (python3-dbf, dbfread), and a run of the quillbox program.

Importing this module exits 77 (skipped) when a peer is missing or hidden by
QBX_HIDE_PEERS: Debian packages them for /usr/bin/python3.
"""
import os
import subprocess
import sys

try:
    import warnings
    warnings.simplefilter("ignore")
    # QBX_HIDE_PEERS (Debian package names, comma-separated) makes a peer
    # count as missing, so that the check of .ci/run that no peer test
    # skips can be seen to fail.
    for package in os.environ.get("QBX_HIDE_PEERS", "").split(","):
        if package in ("python3-dbf", "python3-dbfread"):
            raise ImportError("%s hidden by QBX_HIDE_PEERS" % package)
    import dbf
    import dbfread
except ImportError as missing:
    print("skipped: %s (install python3-dbf and python3-dbfread, for /usr/bin/python3)" % missing)
    sys.exit(77)

QUILLBOX = os.environ.get("QUILLBOX", "quillbox")


def quillbox(work, *args, stdin=None):
    """Runs `quillbox ARGS` in WORK; returns (status, stdout bytes, stderr text)."""
    done = subprocess.run([QUILLBOX, *args], cwd=work, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")
