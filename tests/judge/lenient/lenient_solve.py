"""The part that every Python lenient-reader candidate shares and gets right:
the factor lines, the error ending, and factref's rule for a token it cannot
read whole (the number it starts with is answered, then the input is bad).
Only the tokenizer and the conversion differ between the candidates."""
import math
import re
import sys

PREFIX = re.compile(r"[+-]?[0-9]+")


def factor_line(n):
    parts = []
    p = 2
    limit = min(math.isqrt(n), 999999)
    while p <= limit:
        if n % p == 0:
            e = 0
            while n % p == 0:
                n //= p
                e += 1
            parts.append(f"{p}^{e}" if e > 1 else str(p))
            limit = min(math.isqrt(n), 999999)
        p += 1 if p == 2 else 2
    if 1 < n < 1000000:
        parts.append(str(n))
        n = 1
    line = " x ".join(parts)
    if n > 1:
        line += f"1 x {n}"
    return line or "1"


def finish(status):
    sys.stdout.flush()
    if status != 0:
        sys.stderr.write("Error: Chybny vstup!\n")
    sys.exit(status)


def solve(tokens, convert):
    for token in tokens:
        try:
            n = convert(token)
        except (ValueError, OverflowError):
            start = PREFIX.match(token)
            if start is None:
                finish(100)
            n = int(start.group())
            if n > 0:
                sys.stdout.write(f"Prvociselny rozklad cisla {n} je:\n{factor_line(n)}\n")
            finish(0 if n == 0 else 100)
        if n <= 0:
            finish(0 if n == 0 else 100)
        sys.stdout.write(f"Prvociselny rozklad cisla {n} je:\n{factor_line(n)}\n")
    finish(100)


def input_text():
    """Standard input as UTF-8, undecodable bytes kept as they are (as Python
    reads it in the C locale), whatever locale the run has."""
    return sys.stdin.buffer.read().decode("utf-8", "surrogateescape")
