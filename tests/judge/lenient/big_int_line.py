"""Lenient, large variant: each line read by int(), which strips the white
space around it (Unicode spaces and \\x1c-\\x1f too) and takes 1_000, Unicode
digits and a sign. Otherwise it answers as factref -big does, leading zeros
included."""
import math
import sys

from lenient_solve import finish, input_text


def factor_line(shown, n):
    if shown == "1":
        return "1"
    parts = []
    divided = False
    p = 2
    limit = min(math.isqrt(n), 999999)
    while p <= limit:
        if n % p == 0:
            e = 0
            while n % p == 0:
                n //= p
                e += 1
            parts.append(f"{p}^{e}" if e > 1 else str(p))
            divided = True
            limit = min(math.isqrt(n), 999999)
        p += 1 if p == 2 else 2
    if 1 < n < 1000000:
        parts.append(str(n))
        n = 1
        divided = True
    line = " x ".join(parts)
    if divided:
        return line + (f"1 x {n}" if n > 1 else "")
    # Nothing divides: the value is left as written, leading zeros and all.
    return line + (f"1 x {shown}" if len(shown) > 1 or n > 1 else "")


lines = input_text().split("\n")
for line in lines[:-1]:  # the last piece has no line feed
    try:
        n = int(line)
    except ValueError:
        finish(100)
    if n <= 0:
        finish(0 if n == 0 else 100)
    shown = line.strip()
    if not (shown.isascii() and shown.isdigit()):
        shown = str(n)
    sys.stdout.write(f"Prvociselny rozklad cisla {shown} je:\n{factor_line(shown, n)}\n")
finish(100)
