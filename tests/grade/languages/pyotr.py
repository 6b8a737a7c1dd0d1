# A plain correct solution in Python: the table of primes below 10^6 and trial division.
import sys


def main():
    data = sys.stdin.buffer.read()
    limit = 1000000
    composite = bytearray(limit)
    for i in range(2, 1000):
        if not composite[i]:
            for m in range(2 * i, limit, i):
                composite[m] = 1
    primes = [n for n in range(2, limit) if not composite[n]]
    out = []
    at = 0
    size = len(data)
    while True:
        while at < size and data[at] in b" \t\n\v\f\r":
            at += 1
        start = at
        if at < size and data[at] in b"+-":
            at += 1
        digits = at
        while at < size and 48 <= data[at] <= 57:
            at += 1
        if at == digits:
            break
        n = int(data[start:at])
        n = max(min(n, 2**63 - 1), -(2**63))
        if n <= 0:
            if n == 0:
                sys.stdout.write("".join(out))
                return 0
            break
        out.append("Prvociselny rozklad cisla %d je:\n" % n)
        if n == 1:
            out.append("1\n")
            continue
        parts = []
        for p in primes:
            if n < p:
                break
            e = 0
            while n % p == 0:
                n //= p
                e += 1
                if n == 1:
                    break
            if e:
                parts.append("%d^%d" % (p, e) if e > 1 else "%d" % p)
        line = " x ".join(parts)
        if n >= 2:
            line += "1 x %d" % n
        out.append(line + "\n")
    sys.stdout.write("".join(out))
    sys.stderr.write("Error: Chybny vstup!\n")
    return 100


sys.exit(main())
