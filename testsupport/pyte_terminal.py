#!/ usr / bin / env python3
"""A terminal that does not rewrap rows, as xterm does not: pyte renders
what a program writes to a pseudo-terminal.

Usage: pyte_terminal.py COLUMNS ROWS PROGRAM [ARG...]

Runs PROGRAM with TERM=xterm on a pseudo-terminal of that size (a session
of its own, the terminal its controlling one) and reads commands, one a
line, on standard input:

  type HEX       writes the bytes to the terminal, as keys
  resize C R     makes the window C columns by R rows (pyte first, then
                 the terminal, which sends SIGWINCH)
  dump           prints each row of the screen (trailing blanks removed),
                 then "cursor X Y" and "end"

At the end of standard input the program is killed and reaped.
"""

import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios

import pyte


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def main():
    columns, rows = int(sys.argv[1]), int(sys.argv[2])
    master, slave = os.openpty()
    set_size(slave, columns, rows)
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
    child = subprocess.Popen(
        sys.argv[3:],
        stdin=slave,
        stdout=slave,
        stderr=slave,
        env=env,
        start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
    )
    os.close(slave)
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    commands = b""
    try:
        while True:
            ready, _, _ = select.select([master, sys.stdin.buffer], [], [])
            if master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if data:
                    stream.feed(data)
            if sys.stdin.buffer in ready:
                chunk = os.read(sys.stdin.fileno(), 65536)
                if not chunk:
                    return
                commands += chunk
                while b"\n" in commands:
                    line, commands = commands.split(b"\n", 1)
                    words = line.decode().split()
                    if not words:
                        continue
                    if words[0] == "type":
                        os.write(master, bytes.fromhex(words[1]))
                    elif words[0] == "resize":
                        c, r = int(words[1]), int(words[2])
                        screen.resize(r, c)
                        set_size(master, c, r)
                    elif words[0] == "dump":
                        out = [row.rstrip() for row in screen.display]
                        out.append("cursor %d %d" % (screen.cursor.x, screen.cursor.y))
                        out.append("end")
                        sys.stdout.write("\n".join(out) + "\n")
                        sys.stdout.flush()
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGKILL)
        child.wait()


if __name__ == "__main__":
    main()
